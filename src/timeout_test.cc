/*
 * Checks the parser and the formatter together: accepted texts are read and shown again, and
 * refused ones must give an error and a zero length.
 */
#include "timeout.h"

#include <gtest/gtest.h>

namespace {

TEST(TimeoutTest, ReadsWholeNumbersOfHoursMinutesAndSeconds) {
  struct Case {
    std::string text;
    long long seconds;
    std::string shown;
  };
  // Units may come in any order ("1s1m" is 61), and the largest value is 596523 hours, 14 minutes
  // and 7 seconds.
  const Case cases[] = {
      {"90", 90, "1m30s"},      {"90s", 90, "1m30s"},          {"5m", 300, "5m0s"},
      {"1h30m", 5400, "1h30m0s"}, {"2h5s", 7205, "2h0m5s"},     {"1s1m", 61, "1m1s"},
      {"0", 0, "0s"},           {"0h0m0s", 0, "0s"},           {"007s", 7, "7s"},
      {"2147483647", 2147483647, "596523h14m7s"},
  };
  for (const Case& c : cases) {
    TimeLimitOrError parsed = parseTimeout(c.text);
    EXPECT_FALSE(parsed.error) << c.text;
    EXPECT_EQ(parsed.length.count(), c.seconds) << c.text;
    EXPECT_EQ(formatTimeLimit(parsed.length), c.shown) << c.text;
  }
}

TEST(TimeoutTest, RefusesAnythingElseWithTheValueQuoted) {
  // "5ms" fails because "5m" is read as a part and "s" then has no digits. "596524h" is a small
  // number that passes the limit only once multiplied.
  const std::string cases[] = {
      "soon", "-5s", "+5s", "1.5m", "", " 5s", "5s ", "5 s", "5d", "5ms", "5S", "h",
      "1m30", "30s1", "5m-1s", "2147483648", "596524h", "99999999999999999999s", "٥s",
  };
  for (const std::string& text : cases) {
    TimeLimitOrError parsed = parseTimeout(text);
    ASSERT_TRUE(parsed.error) << text;
    EXPECT_EQ(parsed.length.count(), 0) << text;
  }
  EXPECT_EQ(parseTimeout("soon").error, "bad timeout \"soon\"");
  // The tab comes back as a visible escape in the message.
  EXPECT_EQ(parseTimeout("tab\there").error, "bad timeout \"tab\\there\"");
}

}  // namespace
