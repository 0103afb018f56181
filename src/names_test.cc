#include "names.h"

#include <gtest/gtest.h>

namespace {

TEST(NamesTest, SameNameTrimsWhiteSpaceAndFoldsCase) {
  struct Case {
    std::string_view left, right;
    bool same;
  };
  const Case cases[] = {
      {"web", "Web", true},
      {"  web\t", "WEB", true},
      {"web", " Web \r\n", true},
      {"web", "web2", false},
      {"web", "w eb", false},
      {"", "  ", true},
      {"\xC2\xA0shop\xC2\x85", "Shop", true},           // U+00A0 and U+0085 trimmed
      {"\xE2\x80\x83shop\xE3\x80\x80", "shop", true},   // em space, ideographic space
      {"\xC3\x89" "COLE", "\xC3\xA9" "cole", true},     // ÉCOLE / école
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1", true},   // ΣΑ / σα
      {"\xCF\x82", "\xCF\x83", true},                   // final sigma folds to sigma
      {"\xE2\x84\xAA", "k", true},                      // Kelvin sign
      {"stra\xC3\x9F" "e", "strasse", false},           // ß never becomes ss
      {"\xC3\x9F", "\xE1\xBA\x9E", true},               // ß / ẞ fold simply
      {"\xEF\xAC\x81", "fi", false},                    // the ﬁ ligature stays one character
      {"a\xC2\xA0" "b", "a b", false},                  // inner white space is kept
      {"\xFF", "\xFF", true},                           // invalid bytes equal themselves
      {"\xFF", "\xFE", false},
      {"a\xC3", "A\xC3", true},                         // a truncated sequence
      {"\xC3", "\xC3\xA9", false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(sameName(test.left, test.right), test.same)
        << "\"" << test.left << "\" vs \"" << test.right << "\"";
    EXPECT_EQ(sameName(test.right, test.left), test.same) << "symmetric";
  }
}

TEST(NamesTest, DisplayNameShowsTheFolderOnlyWhenNamesDiffer) {
  EXPECT_EQ(displayName("web", "Web"), "web");
  EXPECT_EQ(displayName("Billing", "billing"), "Billing");
  EXPECT_EQ(displayName("Accounts", "billing"), "Accounts (billing)");
  EXPECT_EQ(displayName("Web Shop", "shop"), "Web Shop (shop)");
  EXPECT_EQ(displayName(" web", "web"), " web");
  EXPECT_EQ(displayName("", "web"), " (web)");
}

}  // namespace
