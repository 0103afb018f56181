#include "names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace {

// A byte that is not part of valid UTF-8 becomes a character of its own,
// placed above the Unicode range so that it only ever equals the same byte.
constexpr UChar32 kInvalidByteBase = 0x110000;

std::vector<UChar32> decodeCharacters(std::string_view text) {
  std::vector<UChar32> characters;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    const int32_t start = offset;
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) {
      c = kInvalidByteBase + bytes[start];
      offset = start + 1;
    }
    characters.push_back(c);
  }
  return characters;
}

bool isWhiteSpace(UChar32 c) {
  return c < kInvalidByteBase && u_isUWhiteSpace(c);
}

UChar32 folded(UChar32 c) {
  return c < kInvalidByteBase ? u_foldCase(c, U_FOLD_CASE_DEFAULT) : c;
}

// The characters of `text` without surrounding white space.
std::vector<UChar32> trimmedCharacters(std::string_view text) {
  std::vector<UChar32> characters = decodeCharacters(text);
  size_t end = characters.size();
  while (end > 0 && isWhiteSpace(characters[end - 1]))
    --end;
  size_t begin = 0;
  while (begin < end && isWhiteSpace(characters[begin]))
    ++begin;
  return {characters.begin() + begin, characters.begin() + end};
}

}  // namespace

bool sameName(std::string_view left, std::string_view right) {
  const std::vector<UChar32> leftCharacters = trimmedCharacters(left);
  const std::vector<UChar32> rightCharacters = trimmedCharacters(right);
  if (leftCharacters.size() != rightCharacters.size())
    return false;
  for (size_t i = 0; i < leftCharacters.size(); ++i) {
    if (folded(leftCharacters[i]) != folded(rightCharacters[i]))
      return false;
  }
  return true;
}

std::string displayName(std::string_view name, std::string_view folder) {
  if (sameName(name, folder))
    return std::string(name);
  std::string shown(name);
  shown += " (";
  shown += folder;
  shown += ')';
  return shown;
}
