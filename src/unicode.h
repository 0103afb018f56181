#ifndef QLANE_UNICODE_H_
#define QLANE_UNICODE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the tool needs of Unicode: UTF-8 decoding and encoding, white space,
// simple case folding and general categories. The properties come from
// tables generated from the Unicode Character Database and built in, so
// every platform answers alike, whatever its system libraries carry.

// Stands for bytes that are not valid UTF-8; no Unicode character has it.
constexpr char32_t kNotACharacter = 0xFFFFFFFF;

struct DecodedCharacter {
  char32_t character = kNotACharacter;
  // The bytes taken: the sequence's length, or 1 when it is not valid.
  size_t length = 1;
};

// Decodes the UTF-8 sequence at the start of `text`. A byte that cannot
// start a sequence, a sequence cut short, an overlong form, a surrogate and
// a value above U+10FFFF are not valid: that gives kNotACharacter and a
// length of 1, so that a caller can go on at the next byte. An empty text
// gives kNotACharacter and a length of 0.
DecodedCharacter decodeUtf8(std::string_view text);

// True when the whole of `text` is valid UTF-8 in the sense of decodeUtf8.
bool isValidUtf8(std::string_view text);

// The length of the longest start of `text` that does not end inside a
// sequence cut short: `text` is whole but for a lead byte at its end whose
// sequence needs more bytes than follow it. Lets a reader of text in pieces
// keep each character in one piece.
size_t characterEdge(std::string_view text);

// Appends the UTF-8 form of `character`, which must be a Unicode scalar value
// (at most U+10FFFF and no surrogate).
void appendUtf8(std::string& out, char32_t character);

// UTF-16 code units that stand for half of a character beyond U+FFFF: the
// high surrogate comes first, the low one second.
constexpr bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The character that a high and a low surrogate stand for together.
constexpr char32_t fromSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// True for characters with the White_Space property; false for any value
// outside Unicode, kNotACharacter included.
bool isWhiteSpace(char32_t character);

// The simple case folding of `character` (one character for one); characters
// without one, and values outside Unicode, come back unchanged.
char32_t simpleCaseFold(char32_t character);

// In this order: the letters, marks, numbers, punctuation and symbols come
// first (up to kOtherSymbol), then the separators and the other categories.
enum class GeneralCategory : uint8_t {
  kUppercaseLetter,
  kLowercaseLetter,
  kTitlecaseLetter,
  kModifierLetter,
  kOtherLetter,
  kNonspacingMark,
  kSpacingMark,
  kEnclosingMark,
  kDecimalNumber,
  kLetterNumber,
  kOtherNumber,
  kConnectorPunctuation,
  kDashPunctuation,
  kOpenPunctuation,
  kClosePunctuation,
  kInitialPunctuation,
  kFinalPunctuation,
  kOtherPunctuation,
  kMathSymbol,
  kCurrencySymbol,
  kModifierSymbol,
  kOtherSymbol,
  kSpaceSeparator,
  kLineSeparator,
  kParagraphSeparator,
  kControl,
  kFormat,
  kSurrogate,
  kPrivateUse,
  kUnassigned,
};

// The general category of `character`; kUnassigned for code points that
// have none and for values outside Unicode.
GeneralCategory generalCategory(char32_t character);

#endif  // QLANE_UNICODE_H_
