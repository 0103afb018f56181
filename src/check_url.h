#ifndef QLANE_CHECK_URL_H_
#define QLANE_CHECK_URL_H_

#include <string>
#include <string_view>

#include "error.h"

// What a module's check-url text asks for: the URL to get, the status code
// expected as written (empty: any code) and the decoded body expected (empty:
// any body).
struct CheckUrl {
  std::string url;
  std::string expectedCode;
  std::string expectedBody;
};

struct CheckUrlOrError {
  CheckUrl checkUrl;
  // When present, `checkUrl` must not be used.
  Error error;
};

// Splits the check-url text at every single blank (two blanks in a row make an
// empty field) into the URL, the expected code and the expected body, then
// undoes the body's query escaping: "+" is a blank and "%" with two hex digits
// (either case) is that byte. More than three fields give "check url is bad";
// a "%" without two hex digits after it gives "check body decode failed".
// Touches nothing but the text.
CheckUrlOrError parseCheckUrl(std::string_view text);

#endif  // QLANE_CHECK_URL_H_
