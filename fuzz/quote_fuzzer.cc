// Quotes arbitrary bytes and checks what comes out: valid UTF-8, no raw
// control character, and escapes that give back exactly the bytes quoted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "quote.h"

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` and the
// character it encodes; nothing when it is not well formed.
std::optional<std::pair<size_t, char32_t>> decodeUtf8(std::string_view text) {
  // The cast keeps bytes from 0x80 up positive where char is signed, so the range tests below
  // hold. The text must not be empty, as its first byte is read unchecked; unquote calls this only
  // while something is left.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return std::pair<size_t, char32_t>{1, lead};
  size_t length;
  char32_t c, min;
  // The bytes 0xc0 and 0xc1 are left out because they could only begin an overlong form of an
  // ASCII character. They end in the last branch, as a stray continuation byte does.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, c = lead & 0x1f, min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, c = lead & 0x0f, min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length)
    return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80)
      return std::nullopt;
    // Each continuation byte adds six bits: for c3 a9, 0x03 shifted left by six plus 0x29 gives
    // 0xe9.
    c = c << 6 | (byte(i) & 0x3f);
  }
  // The lead byte alone cannot rule these out: e0 80 80 decodes to 0, below its minimum of 0x800,
  // and f4 90 80 80 to 0x110000, past the last character.
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
    return std::nullopt;
  return std::pair<size_t, char32_t>{length, c};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Reads the digits without consuming them, so the caller must drop the same count afterwards.
// Eight digits, the most asked for here, just fill 32 bits.
unsigned hexDigits(std::string_view text, size_t count) {
  if (text.size() < count)
    std::abort();
  unsigned value = 0;
  for (char d : text.substr(0, count)) {
    if (d >= '0' && d <= '9')
      value = value * 16 + (d - '0');
    else if (d >= 'a' && d <= 'f')
      value = value * 16 + (d - 'a' + 10);
    else
      std::abort();  // escapes use lower-case digits only
  }
  return value;
}

// Undoes the quoting, aborting on anything a quoted text must never hold.
std::string unquote(std::string_view quoted, char mark) {
  // A lone mark is both front and back, so the size has to be tested too.
  if (quoted.size() < 2 || quoted.front() != mark || quoted.back() != mark)
    std::abort();
  std::string_view rest = quoted.substr(1, quoted.size() - 2);
  std::string bytes;
  while (!rest.empty()) {
    const std::optional<std::pair<size_t, char32_t>> next = decodeUtf8(rest);
    if (!next)
      std::abort();
    const auto [length, c] = *next;
    // An escaped mark never gets here, since it is consumed together with its backslash below.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == static_cast<char32_t>(mark))
      std::abort();
    if (c != '\\') {
      bytes += rest.substr(0, length);
      rest.remove_prefix(length);
      continue;
    }
    if (rest.size() < 2)
      std::abort();
    const char kind = rest[1];
    rest.remove_prefix(2);
    switch (kind) {
      case '\\': case '"': case '\'':
        // Only the mark that surrounds the text may be escaped; \' between double quotes aborts.
        if (kind != '\\' && kind != mark)
          std::abort();
        bytes += kind;
        break;
      case 'a': bytes += '\a'; break;
      case 'b': bytes += '\b'; break;
      case 'f': bytes += '\f'; break;
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case 'v': bytes += '\v'; break;
      case 'x':
        bytes += static_cast<char>(hexDigits(rest, 2));
        rest.remove_prefix(2);
        break;
      case 'u':
        appendUtf8(bytes, hexDigits(rest, 4));
        rest.remove_prefix(4);
        break;
      case 'U':
        appendUtf8(bytes, hexDigits(rest, 8));
        rest.remove_prefix(8);
        break;
      default:
        std::abort();
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (unquote(quote(text), '"') != text)
    std::abort();

  const std::string character = unquote(quoteCharacter(text), '\'');
  // A non-empty input must give back a non-empty beginning of itself, an empty one nothing.
  if (text.empty() ? !character.empty()
                   : character.empty() || !text.starts_with(character))
    std::abort();
  return 0;
}
