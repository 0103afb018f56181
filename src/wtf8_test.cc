#include "wtf8.h"

#include <gtest/gtest.h>

namespace {

// Each UTF-16 text and its 8-bit form convert into each other both ways.
TEST(Wtf8Test, ConvertsEveryUtf16TextBothWaysWithoutLoss) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII and a NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"two and three bytes", u"\u00e4\u65e5", "\xc3\xa4\xe6\x97\xa5"},
      {"a pair", u"\U0001F680", "\xf0\x9f\x9a\x80"},
      {"the last pair", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {"a lone high surrogate", u"a\xd800z", "a\xed\xa0\x80z"},
      {"a lone high surrogate at the end", u"a\xdbff", "a\xed\xaf\xbf"},
      {"a lone low surrogate", u"\xdc00z", "\xed\xb0\x80z"},
      {"a reversed pair", u"\xdc00\xd800", "\xed\xb0\x80\xed\xa0\x80"},
      {"two high surrogates then a pair", u"\xd800\xd800\xdc00",
       "\xed\xa0\x80\xf0\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wtf8FromUtf16(c.utf16), c.bytes);
    EXPECT_EQ(utf16FromWtf8(c.bytes), c.utf16);
  }
}

// Bytes that are neither UTF-8 nor a surrogate's form become U+FFFD, one
// for each byte that cannot be decoded.
TEST(Wtf8Test, ReplacesBytesThatAreNotUtf8) {
  struct Case {
    std::string bytes;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"\xff", u"\xfffd"},
      {"a\x80z", u"a\xfffdz"},
      {"\xc3", u"\xfffd"},
      {"\xed\xa0", u"\xfffd\xfffd"},
      {"\xed\xa0z", u"\xfffd\xfffdz"},
      {"\xc0\xaf", u"\xfffd\xfffd"},
      {"\xf4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf16FromWtf8(c.bytes), c.utf16);
  }
}

}  // namespace
