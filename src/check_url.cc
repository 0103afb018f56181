/*
 * Cuts the text into fields, checks how many there are, then fills a CheckUrl, decoding only the
 * third field. The fields are views into the caller's text, while the result holds strings of its
 * own and can outlive that text. A failure returns an empty CheckUrl beside the error.
 */
#include "check_url.h"

#include <vector>

namespace {

// Splits at every single blank; two blanks in a row give an empty field.
std::vector<std::string_view> splitAtBlanks(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t blank; (blank = text.find(' ', start)) != std::string_view::npos;
       start = blank + 1)
    fields.push_back(text.substr(start, blank - start));
  // Runs for empty text and after a trailing blank too, so there is at least one field and
  // fields[0] in parseCheckUrl exists.
  fields.push_back(text.substr(start));
  return fields;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Returns false on a "%" without two hex digits after it.
bool decodeExpectedBody(std::string_view field, std::string* body) {
  body->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '+') {
      body->push_back(' ');
    } else if (field[i] != '%') {
      body->push_back(field[i]);
    } else {
      // -1 also stands for a missing digit, so "%4" at the end is refused without reading past the
      // field.
      const int high = i + 1 < field.size() ? hexValue(field[i + 1]) : -1;
      const int low = i + 2 < field.size() ? hexValue(field[i + 2]) : -1;
      if (high < 0 || low < 0)
        return false;
      // "%2b" gives 2 * 16 + 11 = 43, a "+" that stays a plus.
      body->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
  }
  return true;
}

}  // namespace

CheckUrlOrError parseCheckUrl(std::string_view text) {
  const std::vector<std::string_view> fields = splitAtBlanks(text);
  if (fields.size() > 3)
    return {{}, "check url is bad"};
  CheckUrl checkUrl;
  checkUrl.url = fields[0];
  if (fields.size() > 1)
    checkUrl.expectedCode = fields[1];
  if (fields.size() > 2 && !decodeExpectedBody(fields[2], &checkUrl.expectedBody))
    return {{}, "check body decode failed"};
  return {std::move(checkUrl), std::nullopt};
}
