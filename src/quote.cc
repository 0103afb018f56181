#include "quote.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace {

// Letters, marks, numbers, punctuation, symbols and the ordinary blank.
bool isPrintable(UChar32 c) {
  if (c == ' ')
    return true;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION:
    case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

std::string hexEscape(const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Decodes the character at the start of `text`; -1 for an invalid byte.
UChar32 decodeFirst(std::string_view text, size_t* length) {
  int32_t offset = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset,
          static_cast<int32_t>(text.size()), c);
  *length = c < 0 ? 1 : static_cast<size_t>(offset);
  return c;
}

void appendEscaped(std::string& out, std::string_view sequence, UChar32 c, char quoteMark) {
  if (c < 0) {
    out += hexEscape("\\x%02x", static_cast<unsigned char>(sequence[0]));
    return;
  }
  if (c == quoteMark || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (isPrintable(c)) {
    out += sequence;
    return;
  }
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (c < ' ' || c == 0x7f)
    out += hexEscape("\\x%02x", static_cast<unsigned>(c));
  else if (c <= 0xffff)
    out += hexEscape("\\u%04x", static_cast<unsigned>(c));
  else
    out += hexEscape("\\U%08x", static_cast<unsigned>(c));
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    size_t length;
    UChar32 c = decodeFirst(text, &length);
    appendEscaped(out, text.substr(0, length), c, '"');
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string quoteCharacter(std::string_view character) {
  std::string out = "'";
  if (!character.empty()) {
    size_t length;
    UChar32 c = decodeFirst(character, &length);
    appendEscaped(out, character.substr(0, length), c, '\'');
  }
  out += '\'';
  return out;
}
