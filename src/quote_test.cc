#include "quote.h"

#include <gtest/gtest.h>

namespace {

TEST(QuoteTest, EscapesByCharacterClass) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x9c\x93 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe2\x9c\x93 \xe4\xb8\xad\""},
      {"bad \xff\xc3 end", R"("bad \xff\xc3 end")"},
      {"\xc2\xa0nbsp", R"("\u00a0nbsp")"},             // no-break space is not printable
      {"\xe2\x80\x8b", R"("\u200b")"},                 // zero-width space (format)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},         // language tag (format, astral)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},    // emoji is a symbol
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},           // encoded surrogate is invalid
      {"\xc2\x85", R"("\u0085")"},                     // C1 control
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(quote(input), expected);
}

TEST(QuoteTest, QuotesSingleCharacters) {
  EXPECT_EQ(quoteCharacter("x"), "'x'");
  EXPECT_EQ(quoteCharacter("'"), R"('\'')");
  EXPECT_EQ(quoteCharacter("\""), "'\"'");
  EXPECT_EQ(quoteCharacter("\t"), R"('\t')");
  EXPECT_EQ(quoteCharacter("\xc3\xa9rest"), "'\xc3\xa9'");
  EXPECT_EQ(quoteCharacter("\xff"), R"('\xff')");
}

// What the console shows of names and paths: only what could steer the
// terminal or reorder the line is escaped.
TEST(QuoteTest, EscapesWhatWouldSteerTheConsole) {
  const std::pair<std::string, std::string> cases[] = {
      {"we\x1b[32mb\nok\tx", "we\\x1b[32mb\\nok\tx"},
      {"\xc2\x85 \x7f", "\\u0085 \\x7f"},
      {"lone \x9b[2J and \x80", "lone \\x9b[2J and \\x80"},   // C1 in an 8-bit terminal
      {"\xa0\xff\xc3 stay", "\xa0\xff\xc3 stay"},             // other invalid bytes
      {"txt.\xe2\x80\xae" "exe", "txt.\\u202eexe"},               // right-to-left override
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
       "\\u061c\\u200e\\u200f\\u202a\\u2066\\u2069"},
      {"caf\xc3\xa9 \xe2\x80\x8b \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x80\x8b \xe2\x9c\x93"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(escapeControls(input), expected) << quote(input);
}

}  // namespace
