// Parses arbitrary bytes as a module's check-url text; no request is made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "check_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const CheckUrlOrError parsed = parseCheckUrl(text);
  if (parsed.error)
    return 0;
  const CheckUrl& checkUrl = parsed.checkUrl;
  // The fields come from the text unchanged but for the body's escapes, which
  // only ever shorten it.
  if (checkUrl.url.find(' ') != std::string::npos ||
      checkUrl.expectedCode.find(' ') != std::string::npos ||
      !text.starts_with(checkUrl.url) ||
      checkUrl.url.size() + checkUrl.expectedCode.size() + checkUrl.expectedBody.size() >
          text.size())
    std::abort();
  return 0;
}
