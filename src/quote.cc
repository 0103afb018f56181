#include "quote.h"

#include <cstdio>

#include "unicode.h"

namespace {

// Letters, marks, numbers, punctuation, symbols and the ordinary blank.
bool isPrintable(char32_t c) {
  if (c == ' ')
    return true;
  // The categories run from the letters to the symbols, then the rest.
  return generalCategory(c) <= GeneralCategory::kOtherSymbol;
}

std::string hexEscape(const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

void appendEscaped(std::string& out, std::string_view sequence, char32_t c, char quoteMark) {
  if (c == kNotACharacter) {
    out += hexEscape("\\x%02x", static_cast<unsigned char>(sequence[0]));
    return;
  }
  if (c == static_cast<unsigned char>(quoteMark) || c == '\\') {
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

// The control characters a terminal acts on: C0 but the tab, DEL and C1;
// and the bidirectional controls, which reorder what is read after them.
bool isControl(char32_t c) {
  return (c < ' ' && c != '\t') || (c >= 0x7f && c <= 0x9f) || c == 0x061c ||
         c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

// A byte a terminal in an 8-bit mode takes for a C1 control ("\x9b" is
// CSI) when it stands outside any UTF-8 sequence.
bool isLoneC1Byte(std::string_view sequence, char32_t c) {
  const unsigned char first = static_cast<unsigned char>(sequence[0]);
  return c == kNotACharacter && first >= 0x80 && first <= 0x9f;
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedCharacter decoded = decodeUtf8(text);
    const std::string_view sequence = text.substr(0, decoded.length);
    if (isLoneC1Byte(sequence, decoded.character) ||
        (decoded.character != kNotACharacter && isControl(decoded.character)))
      appendEscaped(out, sequence, decoded.character, '"');
    else
      out += sequence;
    text.remove_prefix(decoded.length);
  }
  return out;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const DecodedCharacter decoded = decodeUtf8(text);
    appendEscaped(out, text.substr(0, decoded.length), decoded.character, '"');
    text.remove_prefix(decoded.length);
  }
  out += '"';
  return out;
}

std::string quoteCharacter(std::string_view character) {
  std::string out = "'";
  if (!character.empty()) {
    const DecodedCharacter decoded = decodeUtf8(character);
    appendEscaped(out, character.substr(0, decoded.length), decoded.character, '\'');
  }
  out += '\'';
  return out;
}
