/*
 * Checks that parseUnchangedStatus() accepts whole numbers from 1 to 255 in plain digits, and
 * answers other text with status 0 and an error that quotes it.
 */
#include "unchanged_status.h"

#include <gtest/gtest.h>

namespace {

TEST(UnchangedStatusTest, ReadsAStatusFromOneTo255) {
  const std::pair<std::string, int> cases[] = {{"1", 1}, {"100", 100}, {"255", 255}};
  for (const auto& [text, status] : cases) {
    const UnchangedStatusOrError parsed = parseUnchangedStatus(text);
    EXPECT_FALSE(parsed.error) << text;
    EXPECT_EQ(parsed.status, status) << text;
  }
}

TEST(UnchangedStatusTest, RefusesAnythingElseWithTheValueQuoted) {
  // The run of nines is refused at its third digit, as 999 is above 255, long before an int could
  // overflow.
  const std::string cases[] = {
      "",  "0",    "256",  "1000", "-1",   "+100", "0100", "100 ", " 100", "1e2",
      "x", "0x64", "100s", "١٠٠",  "99999999999999999999999",
  };
  for (const std::string& text : cases) {
    const UnchangedStatusOrError parsed = parseUnchangedStatus(text);
    ASSERT_TRUE(parsed.error) << text;
    EXPECT_EQ(parsed.status, 0) << text;
  }
  EXPECT_EQ(parseUnchangedStatus("none").error, "bad unchanged-exit-status \"none\"");
  EXPECT_EQ(parseUnchangedStatus("tab\there").error, "bad unchanged-exit-status \"tab\\there\"");
}

}  // namespace
