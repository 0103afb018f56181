#ifndef QLANE_URL_TEXT_H_
#define QLANE_URL_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

// Reading URL texts before the HTTP library sees them: the URL a check names
// and the Location headers that servers send. Touches nothing but the text.

// The position of the colon that ends the URL's scheme (a letter, then
// letters, digits, "+", "-" or "."), or npos when the text does not start
// with a scheme.
size_t schemeColon(std::string_view url);

// The scheme in lower case, empty when there is none.
std::string schemeOf(std::string_view url);

// The URL up to its first "#".
std::string_view withoutFragment(std::string_view url);

// True when the URL has an authority ("//" after the scheme) that names a
// host: what is left after the user info (up to the last "@") and before
// "/", "?" or "#" is neither empty nor only a port.
bool hasHost(std::string_view url);

// The URL with the password of its user info replaced by "***"; any other
// text, a URL without a password included, comes back unchanged. The user
// name runs from the authority's start to its first ":" (holding no "@",
// "/", "?" or "#"), and the password from there to the last "@" of the
// whole text, so that a password is hidden whole whatever it holds.
std::string redacted(std::string_view url);

// What makes a URL text unusable before any of its parts is looked at: a
// control character ("invalid control character in URL") or a colon
// before any scheme ("missing protocol scheme"); nothing when it is usable.
Error syntaxProblem(std::string_view url);

// The absolute URL that a Location header names when the text alone tells:
// the header itself when it starts with a scheme, or `baseScheme` and a
// colon before a header that starts with "//". Nothing for a reference
// relative to the base URL's path, which the URL library resolves.
std::optional<std::string> absoluteLocation(std::string_view baseScheme,
                                            std::string_view location);

#endif  // QLANE_URL_TEXT_H_
