// Compares the built-in Unicode tables and the UTF-8 decoder with ICU, which
// the tool once used for them. Built only where ICU is installed.
#include "unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "unicode_tables.h"

namespace {

GeneralCategory fromIcu(int8_t type) {
  switch (type) {
    case U_UPPERCASE_LETTER: return GeneralCategory::kUppercaseLetter;
    case U_LOWERCASE_LETTER: return GeneralCategory::kLowercaseLetter;
    case U_TITLECASE_LETTER: return GeneralCategory::kTitlecaseLetter;
    case U_MODIFIER_LETTER: return GeneralCategory::kModifierLetter;
    case U_OTHER_LETTER: return GeneralCategory::kOtherLetter;
    case U_NON_SPACING_MARK: return GeneralCategory::kNonspacingMark;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::kSpacingMark;
    case U_ENCLOSING_MARK: return GeneralCategory::kEnclosingMark;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::kDecimalNumber;
    case U_LETTER_NUMBER: return GeneralCategory::kLetterNumber;
    case U_OTHER_NUMBER: return GeneralCategory::kOtherNumber;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::kConnectorPunctuation;
    case U_DASH_PUNCTUATION: return GeneralCategory::kDashPunctuation;
    case U_START_PUNCTUATION: return GeneralCategory::kOpenPunctuation;
    case U_END_PUNCTUATION: return GeneralCategory::kClosePunctuation;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::kInitialPunctuation;
    case U_FINAL_PUNCTUATION: return GeneralCategory::kFinalPunctuation;
    case U_OTHER_PUNCTUATION: return GeneralCategory::kOtherPunctuation;
    case U_MATH_SYMBOL: return GeneralCategory::kMathSymbol;
    case U_CURRENCY_SYMBOL: return GeneralCategory::kCurrencySymbol;
    case U_MODIFIER_SYMBOL: return GeneralCategory::kModifierSymbol;
    case U_OTHER_SYMBOL: return GeneralCategory::kOtherSymbol;
    case U_SPACE_SEPARATOR: return GeneralCategory::kSpaceSeparator;
    case U_LINE_SEPARATOR: return GeneralCategory::kLineSeparator;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::kParagraphSeparator;
    case U_CONTROL_CHAR: return GeneralCategory::kControl;
    case U_FORMAT_CHAR: return GeneralCategory::kFormat;
    case U_SURROGATE: return GeneralCategory::kSurrogate;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::kPrivateUse;
    default: return GeneralCategory::kUnassigned;
  }
}

class UnicodeIcuTest : public testing::Test {
 protected:
  // Another Unicode version differs by design; ICU names "15.0.0" "15.0".
  void SetUp() override {
    const std::string icu = U_UNICODE_VERSION;
    const std::string tables = unicode_tables::kUnicodeVersion;
    if (tables != icu && tables != icu + ".0")
      GTEST_SKIP() << "ICU carries Unicode " << icu << ", the tables " << tables;
  }
};

TEST_F(UnicodeIcuTest, PropertiesAgreeOnEveryCodePoint) {
  int differences = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && differences < 10; ++c) {
    const auto character = static_cast<char32_t>(c);
    const bool whiteSpace = u_isUWhiteSpace(c);
    const auto folded = static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    const GeneralCategory category = fromIcu(u_charType(c));
    if (isWhiteSpace(character) != whiteSpace || simpleCaseFold(character) != folded ||
        generalCategory(character) != category) {
      ADD_FAILURE() << "U+" << std::hex << c;
      ++differences;
    }
  }
}

// Every sequence of up to three bytes, and four-byte ones from every lead
// byte with every second byte and the telling values of the last two.
TEST_F(UnicodeIcuTest, DecodingAgreesOnEverySequenceShape) {
  const uint8_t telling[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  int differences = 0;
  auto compare = [&](const uint8_t* bytes, int32_t length) {
    int32_t offset = 0;
    UChar32 expected;
    U8_NEXT(bytes, offset, length, expected);
    const DecodedCharacter decoded =
        decodeUtf8({reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)});
    const bool same = expected < 0 ? decoded.character == kNotACharacter && decoded.length == 1
                                   : decoded.character == static_cast<char32_t>(expected) &&
                                         decoded.length == static_cast<size_t>(offset);
    if (!same && differences++ < 10) {
      std::string shown;
      for (int32_t i = 0; i < length; ++i)
        shown += testing::PrintToString(static_cast<int>(bytes[i])) + " ";
      ADD_FAILURE() << "bytes " << shown;
    }
  };
  uint8_t bytes[4];
  for (int first = 0; first < 256; ++first) {
    bytes[0] = static_cast<uint8_t>(first);
    compare(bytes, 1);
    for (int second = 0; second < 256; ++second) {
      bytes[1] = static_cast<uint8_t>(second);
      compare(bytes, 2);
      for (int third = 0; third < 256; ++third) {
        bytes[2] = static_cast<uint8_t>(third);
        compare(bytes, 3);
      }
      for (uint8_t third : telling) {
        bytes[2] = third;
        for (uint8_t fourth : telling) {
          bytes[3] = fourth;
          compare(bytes, 4);
        }
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
