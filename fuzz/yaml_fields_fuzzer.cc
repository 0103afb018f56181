// Decodes arbitrary bytes as a settings or runner file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "yaml_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> kKeys = {"name", "check-url", "extension", "runner"};
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const std::optional<TextFields> fields = decodeTextFields(content, kKeys);
  if (!fields)
    return 0;
  // Only the wanted keys ever come back.
  for (const auto& [key, value] : *fields) {
    if (key != "name" && key != "check-url" && key != "extension" && key != "runner")
      std::abort();
  }
  return 0;
}
