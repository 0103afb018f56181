#include "url_text.h"

#include "ascii.h"

namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// Where the authority ("//" followed by user info, host and port) begins,
// or npos when the URL has none.
size_t authorityStart(std::string_view url) {
  const size_t colon = schemeColon(url);
  const size_t rest = colon == std::string_view::npos ? 0 : colon + 1;
  return url.substr(rest).starts_with("//") ? rest + 2 : std::string_view::npos;
}

}  // namespace

size_t schemeColon(std::string_view url) {
  if (url.empty() || !isAsciiLetter(url[0]))
    return std::string_view::npos;
  for (size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':')
      return i;
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.')
      return std::string_view::npos;
  }
  return std::string_view::npos;
}

std::string schemeOf(std::string_view url) {
  const size_t colon = schemeColon(url);
  return colon == std::string_view::npos ? "" : asciiLower(url.substr(0, colon));
}

std::string_view withoutFragment(std::string_view url) {
  return url.substr(0, url.find('#'));
}

// libcurl is lenient here ("http:///x" becomes host "x"), so the text is
// looked at before libcurl sees it.
bool hasHost(std::string_view url) {
  const size_t start = authorityStart(url);
  if (start == std::string_view::npos)
    return false;
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  return !authority.empty() && authority.front() != ':';
}

// A password may hold "/", "?", "#" or "@", which would otherwise end the
// authority early and leave the rest of the password in view: the user
// info runs to the last "@" of the text. A URL whose path or query holds an
// "@" after a port is then masked further than it needs to be, never less.
std::string redacted(std::string_view url) {
  const size_t start = authorityStart(url);
  if (start == std::string_view::npos)
    return std::string(url);
  const size_t colon = url.find_first_of(":@/?#", start);
  if (colon == std::string_view::npos || url[colon] != ':')
    return std::string(url);
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos || at <= colon + 1)
    return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

Error syntaxProblem(std::string_view url) {
  for (const char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return "invalid control character in URL";
  }
  if (url.starts_with(":"))
    return "missing protocol scheme";
  return std::nullopt;
}

std::optional<std::string> absoluteLocation(std::string_view baseScheme,
                                            std::string_view location) {
  if (schemeColon(location) != std::string_view::npos)
    return std::string(location);
  if (location.starts_with("//"))
    return std::string(baseScheme) + ":" + std::string(location);
  return std::nullopt;
}
