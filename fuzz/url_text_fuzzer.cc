// Reads fuzzed URL texts and Location headers as the URL check does: no
// password given in a URL's user info survives redaction, and no Location
// that the tool accepts leads to an http(s) URL without a host, as libcurl
// (the oracle here) reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http_library.h"
#include "url_text.h"

namespace {

// The input's first two lines are the user name and the password, which may
// hold anything but a line feed; the rest follows the "@" of the URL. Inputs
// whose user name a URL could not spell are left out.
void checkRedaction(std::string_view input) {
  const size_t userEnd = input.find('\n');
  const size_t passwordEnd = input.find('\n', userEnd + 1);
  if (userEnd == std::string_view::npos || passwordEnd == std::string_view::npos)
    return;
  const std::string_view user = input.substr(0, userEnd);
  const std::string_view password = input.substr(userEnd + 1, passwordEnd - userEnd - 1);
  const std::string_view rest = input.substr(passwordEnd + 1);
  if (password.empty() || user.find_first_of(":@/?#") != std::string_view::npos)
    return;
  const std::string url =
      "http://" + std::string(user) + ":" + std::string(password) + "@" + std::string(rest);
  const std::string shown = redacted(url);
  // The user name stays, the password goes, and what is left of the URL is
  // its end: a later "@" may hide more, never less.
  const std::string kept = "http://" + std::string(user) + ":***";
  if (!shown.starts_with(kept))
    std::abort();
  const std::string_view tail = std::string_view(shown).substr(kept.size());
  if (!tail.starts_with("@") || !("@" + std::string(rest)).ends_with(tail))
    std::abort();
}

// The host libcurl finds in the URL, or nothing when it cannot parse it.
std::optional<std::string> libcurlHost(const HttpLibrary& curl, const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl.urlNew(), curl.urlCleanup);
  const std::string text(withoutFragment(url));
  if (curl.urlSet(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return std::nullopt;
  char* host = nullptr;
  if (curl.urlGet(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return "";
  std::string copy = host;
  curl.freeText(host);
  return copy;
}

// The whole input is a Location header answering an http or an https URL.
void checkLocation(const HttpLibrary& curl, std::string_view location) {
  for (const char* scheme : {"http", "https"}) {
    const std::optional<std::string> next = absoluteLocation(scheme, location);
    if (!next || syntaxProblem(*next) || !hasHost(*next))
      continue;
    const std::string nextScheme = schemeOf(*next);
    if (nextScheme != "http" && nextScheme != "https")
      continue;
    const std::optional<std::string> host = libcurlHost(curl, *next);
    if (host && host->empty())
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const HttpLibraryOrError loaded = httpLibrary();
  if (loaded.error)
    std::abort();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkRedaction(input);
  checkLocation(*loaded.library, input);
  return 0;
}
