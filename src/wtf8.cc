/*
 * Converts between UTF-16 and 8-bit text, handling unpaired surrogates apart from the shared UTF-8
 * routines. Encoding joins pairs first and writes leftovers by hand; decoding tries the surrogate
 * form before ordinary UTF-8. No state outlives a call.
 */
#include "wtf8.h"

#include <optional>

#include "unicode.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The surrogate whose three-byte form starts `text`, or nothing. UTF-8
// leaves these forms out, so the decoder refuses them.
std::optional<char16_t> encodedSurrogate(std::string_view text) {
  if (text.size() < 3 || static_cast<unsigned char>(text[0]) != 0xED)
    return std::nullopt;
  const auto second = static_cast<unsigned char>(text[1]);
  const auto third = static_cast<unsigned char>(text[2]);
  // After ED, second bytes 80 to 9F belong to ordinary characters up to U+D7FF, so they stay with
  // the decoder.
  if (second < 0xA0 || second > 0xBF || (third & 0xC0) != 0x80)
    return std::nullopt;
  // ED A0 80 gives 0xD000 | 0x20 << 6 | 0, which is 0xD800.
  return static_cast<char16_t>(0xD000 | (second & 0x3F) << 6 | (third & 0x3F));
}

// The three-byte form appendUtf8 will not write: it takes scalar values only.
void appendSurrogate(std::string& out, char16_t unit) {
  out += static_cast<char>(0xE0 | unit >> 12);
  out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
  out += static_cast<char>(0x80 | (unit & 0x3F));
}

}  // namespace

std::string wtf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A high surrogate in last place fails the bounds check and is written alone.
    if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      appendUtf8(out, fromSurrogates(unit, text[i + 1]));
      ++i;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendSurrogate(out, unit);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string utf16FromWtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (std::optional<char16_t> surrogate = encodedSurrogate(text)) {
      out += *surrogate;
      text.remove_prefix(3);
      continue;
    }
    const DecodedCharacter decoded = decodeUtf8(text);
    // The length must be above zero even for undecodable bytes, or the loop would never end.
    text.remove_prefix(decoded.length);
    if (decoded.character == kNotACharacter) {
      out += kReplacement;
    } else if (decoded.character >= 0x10000) {
      // U+1F680 leaves 0xF680, whose upper bits 0x3D give 0xD83D and lower ten 0x280 give 0xDE80.
      out += static_cast<char16_t>(0xD800 + ((decoded.character - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((decoded.character - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(decoded.character);
    }
  }
  return out;
}
