/*
 * Checks which texts are accepted as a job count, and that a refused one yields its exact message
 * and a count of 1.
 */
#include "check_jobs.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseCheckJobsTest, WholeNumbersFromOneTo1024) {
  const struct {
    std::optional<std::string> value;
    size_t jobs;
  } good[] = {{std::nullopt, 1}, {"", 1}, {"1", 1}, {"4", 4}, {"0100", 100}, {"1024", 1024}};
  for (const auto& c : good) {
    const CheckJobsOrError parsed = parseCheckJobs(c.value);
    EXPECT_EQ(parsed.error, std::nullopt) << c.value.value_or("(unset)");
    EXPECT_EQ(parsed.jobs, c.jobs) << c.value.value_or("(unset)");
  }
  // The last value is 2 to the 64th plus 1, which would wrap round to a valid 1 if the digits were
  // summed without a limit.
  for (const std::string bad : {"0", "-2", "x", "1.5", "99999", "1025", " 4", "4 ", "+4",
                                "18446744073709551617"}) {
    const CheckJobsOrError parsed = parseCheckJobs(bad);
    EXPECT_EQ(parsed.error, "bad QLANE_CHECK_JOBS \"" + bad + "\"") << bad;
    EXPECT_EQ(parsed.jobs, 1u) << bad;
  }
}

}  // namespace
