#include "unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(UnicodeTest, DecodesWellFormedSequencesAndRefusesTheRestByteByByte) {
  struct Case {
    std::string_view bytes;
    char32_t character;
    size_t length;
  };
  const Case cases[] = {
      {"", kNotACharacter, 0},
      {std::string_view("\0", 1), 0, 1},
      {"a rest", 'a', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},                     // a noncharacter, but valid
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80", kNotACharacter, 1},                     // continuation without a lead
      {"\xC0\x80", kNotACharacter, 1},                 // overlong forms
      {"\xC1\xBF", kNotACharacter, 1},
      {"\xE0\x9F\xBF", kNotACharacter, 1},
      {"\xF0\x8F\xBF\xBF", kNotACharacter, 1},
      {"\xED\xA0\x80", kNotACharacter, 1},             // surrogates
      {"\xED\xBF\xBF", kNotACharacter, 1},
      {"\xF4\x90\x80\x80", kNotACharacter, 1},         // above U+10FFFF
      {"\xF5\x80\x80\x80", kNotACharacter, 1},
      {"\xFF", kNotACharacter, 1},
      {"\xE2\x82", kNotACharacter, 1},                 // cut short by the end
      {"\xF0\x9F\x98", kNotACharacter, 1},
      {"\xE2\x82x", kNotACharacter, 1},                // cut short by another byte
      {"\xF0\x9F\x98\xC3\xA9", kNotACharacter, 1},
  };
  for (const Case& c : cases) {
    const DecodedCharacter decoded = decodeUtf8(c.bytes);
    EXPECT_EQ(decoded.character, c.character) << testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded.length, c.length) << testing::PrintToString(c.bytes);
  }
}

TEST(UnicodeTest, EncodingGivesBackWhatDecodingTook) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF)
      continue;
    std::string encoded;
    appendUtf8(encoded, c);
    const DecodedCharacter decoded = decodeUtf8(encoded);
    ASSERT_EQ(decoded.character, c);
    ASSERT_EQ(decoded.length, encoded.size());
  }
}

// The full comparison with ICU runs where ICU is installed; these cases keep
// the table lookups honest everywhere else, at the edges of their runs.
TEST(UnicodeTest, PropertiesAtTheEdgesOfTheirTables) {
  EXPECT_TRUE(isWhiteSpace(0x09));
  EXPECT_TRUE(isWhiteSpace(0x0D));
  EXPECT_FALSE(isWhiteSpace(0x0E));
  EXPECT_TRUE(isWhiteSpace(0x3000));
  EXPECT_FALSE(isWhiteSpace(0x200B));
  EXPECT_FALSE(isWhiteSpace(kNotACharacter));

  const std::pair<char32_t, char32_t> foldings[] = {
      {'A', 'a'}, {'z', 'z'}, {0x100, 0x101}, {0x101, 0x101}, {0x12E, 0x12F},
      {0x130, 0x130}, {0x1E9E, 0xDF}, {0x212A, 'k'}, {0x1E900, 0x1E922},
      {0x1E921, 0x1E943}, {0x1E922, 0x1E922}, {0x10FFFF, 0x10FFFF}, {0x110041, 0x110041},
  };
  for (const auto& [character, folded] : foldings)
    EXPECT_EQ(simpleCaseFold(character), folded) << std::hex << static_cast<uint32_t>(character);

  const std::pair<char32_t, GeneralCategory> categories[] = {
      {0, GeneralCategory::kControl},
      {' ', GeneralCategory::kSpaceSeparator},
      {'A', GeneralCategory::kUppercaseLetter},
      {0x4E00, GeneralCategory::kOtherLetter},        // inside a range of the data
      {0x9FFF, GeneralCategory::kOtherLetter},
      {0xD800, GeneralCategory::kSurrogate},
      {0x0378, GeneralCategory::kUnassigned},
      {0x10FFFD, GeneralCategory::kPrivateUse},
      {0x10FFFF, GeneralCategory::kUnassigned},
      {0x110000, GeneralCategory::kUnassigned},
  };
  for (const auto& [character, category] : categories)
    EXPECT_EQ(generalCategory(character), category) << std::hex << static_cast<uint32_t>(character);
}

}  // namespace
