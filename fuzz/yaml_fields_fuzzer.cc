// Decodes arbitrary bytes as a settings or runner file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "yaml_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> kKeys = {"name", "check-url", "extension", "runner"};
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const std::optional<TextFields> fields = decodeTextFields(content, kKeys);
  // A comment line first changes nothing in a file without a byte-order
  // mark, but sends it to the YAML parser whatever its shape: both readings
  // must agree.
  const bool mayHoldAMark = !content.empty() && static_cast<unsigned char>(content[0]) >= 0x80;
  if (!mayHoldAMark && decodeTextFields("#\n" + std::string(content), kKeys) != fields)
    std::abort();
  if (!fields)
    return 0;
  // Only the wanted keys ever come back.
  for (const auto& [key, value] : *fields) {
    if (key != "name" && key != "check-url" && key != "extension" && key != "runner")
      std::abort();
  }
  return 0;
}
