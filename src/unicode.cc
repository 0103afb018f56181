/*
 * Converts between UTF-8 and code points and looks up properties of characters. decodeUtf8() reads
 * one character from the front of a text and reports its length; isValidUtf8() walks a whole text
 * by those lengths. White space, case folding and categories come from tables in ascending order,
 * so a lookup can stop early or use a binary search. characterEdge() looks at bytes alone.
 */
#include "unicode.h"

#include <algorithm>
#include <iterator>

#include "unicode_tables.h"

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

DecodedCharacter decodeUtf8(std::string_view text) {
  if (text.empty())
    return {kNotACharacter, 0};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80)
    return {lead, 1};

  // The lead byte fixes the length and the range of the second byte; the
  // narrower ranges after E0, ED, F0 and F4 rule out overlong forms,
  // surrogates and values above U+10FFFF.
  size_t length;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  char32_t character;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    character = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    character = lead & 0x0F;
    if (lead == 0xE0)
      secondLow = 0xA0;
    else if (lead == 0xED)
      secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    character = lead & 0x07;
    if (lead == 0xF0)
      secondLow = 0x90;
    else if (lead == 0xF4)
      secondHigh = 0x8F;
  } else {
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 to FF
    // start nothing in UTF-8.
    return {};
  }
  if (text.size() < length)
    return {};
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < secondLow || second > secondHigh)
    return {};
  // Each further byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  character = character << 6 | (second & 0x3F);
  for (size_t i = 2; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (!isContinuation(next))
      return {};
    character = character << 6 | (next & 0x3F);
  }
  return {character, length};
}

// Encodes the value as given: the surrogate U+D800 would become ED A0 80, which decodeUtf8()
// refuses.
void appendUtf8(std::string& out, char32_t character) {
  if (character < 0x80) {
    out += static_cast<char>(character);
  } else if (character < 0x800) {
    out += static_cast<char>(0xC0 | character >> 6);
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    out += static_cast<char>(0xE0 | character >> 12);
    out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | character >> 18);
    out += static_cast<char>(0x80 | (character >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  }
}

bool isWhiteSpace(char32_t character) {
  for (const unicode_tables::Range& range : unicode_tables::kWhiteSpace) {
    // The ranges ascend, so a character below this one is in no later one either.
    if (character < range.first)
      return false;
    if (character <= range.last)
      return true;
  }
  return false;
}

char32_t simpleCaseFold(char32_t character) {
  // Most names are ASCII; spare them the search.
  if (character < 0x80)
    return character >= 'A' && character <= 'Z' ? character + ('a' - 'A') : character;
  const auto& runs = unicode_tables::kFolding;
  // Finds the first run that starts after the character; only the run before it can hold the
  // character.
  const auto after = std::upper_bound(
      std::begin(runs), std::end(runs), character,
      [](char32_t c, const unicode_tables::FoldingRun& run) { return c < run.first; });
  if (after == std::begin(runs))
    return character;
  const unicode_tables::FoldingRun& run = *std::prev(after);
  // In a run of step 2 that starts at 0x100, 0x102 is folded and 0x101 is left alone.
  if (character > run.last || (character - run.first) % run.step != 0)
    return character;
  return static_cast<char32_t>(static_cast<int32_t>(character) + run.delta);
}

GeneralCategory generalCategory(char32_t character) {
  if (character > kLastCodePoint)
    return GeneralCategory::kUnassigned;
  const auto& runs = unicode_tables::kCategories;
  // Only the start of a run is looked at: it reaches up to the next run's start, so a gap needs a
  // run of its own.
  const auto after = std::upper_bound(
      std::begin(runs), std::end(runs), character,
      [](char32_t c, const unicode_tables::CategoryRun& run) { return c < run.first; });
  // The first run starts at U+0000, so `after` is never the beginning.
  return std::prev(after)->category;
}

// Gives the length at which the text ends on a whole character. For "a" E2 82 the lead at index 1
// asks for three bytes, 1 + 3 is past the size 3, and the result is 1.
size_t characterEdge(std::string_view text) {
  // A cut-off character has at most three bytes left. If the last three are all continuation
  // bytes, the text is kept whole.
  const size_t first = text.size() < 3 ? 0 : text.size() - 3;
  for (size_t at = text.size(); at > first; --at) {
    const unsigned char byte = static_cast<unsigned char>(text[at - 1]);
    if (byte < 0x80)
      return text.size();
    if (byte < 0xC0)
      continue;  // a continuation byte: its lead comes before
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    return at - 1 + length > text.size() ? at - 1 : text.size();
  }
  return text.size();
}

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const DecodedCharacter decoded = decodeUtf8(text);
    if (decoded.character == kNotACharacter)
      return false;
    text.remove_prefix(decoded.length);
  }
  return true;
}
