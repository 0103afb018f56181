#include "names.h"

#include <vector>

#include "unicode.h"

namespace {

// A byte that is not part of valid UTF-8 becomes a character of its own,
// placed above the Unicode range so that it only ever equals the same byte.
// White space and case folding leave such values as they are.
constexpr char32_t kInvalidByteBase = 0x110000;

std::vector<char32_t> decodeCharacters(std::string_view text) {
  std::vector<char32_t> characters;
  while (!text.empty()) {
    DecodedCharacter decoded = decodeUtf8(text);
    if (decoded.character == kNotACharacter)
      decoded.character = kInvalidByteBase + static_cast<unsigned char>(text[0]);
    characters.push_back(decoded.character);
    text.remove_prefix(decoded.length);
  }
  return characters;
}

// The characters of `text` without surrounding white space.
std::vector<char32_t> trimmedCharacters(std::string_view text) {
  std::vector<char32_t> characters = decodeCharacters(text);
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
  const std::vector<char32_t> leftCharacters = trimmedCharacters(left);
  const std::vector<char32_t> rightCharacters = trimmedCharacters(right);
  if (leftCharacters.size() != rightCharacters.size())
    return false;
  for (size_t i = 0; i < leftCharacters.size(); ++i) {
    if (simpleCaseFold(leftCharacters[i]) != simpleCaseFold(rightCharacters[i]))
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
