#include "descriptor_budget.h"

#include <gtest/gtest.h>

namespace {

class CountedDescriptors : public DescriptorSystem {
 public:
  CountedDescriptors(std::optional<size_t> limit, size_t open) : limit_(limit), open_(open) {}
  std::optional<size_t> descriptorLimit() const override { return limit_; }
  size_t openDescriptors() const override { return open_; }

 private:
  std::optional<size_t> limit_;
  size_t open_;
};

TEST(JobsWithinDescriptorsTest, LowersOnlyAsFarAsTheFreeDescriptorsRequire) {
  const struct {
    std::optional<size_t> limit;
    size_t open;
    size_t wanted;
    size_t perMember;
    size_t jobs;
    size_t free;
  } cases[] = {
      // No limit: what was asked.
      {std::nullopt, 5000, 1024, kTransferDescriptors, 1024, 0},
      // Room for all: unchanged.
      {1 << 20, 3, 1024, kTransferDescriptors, 1024, (1 << 20) - 19},
      {64, 3, 8, kScriptDescriptors, 8, 45},
      // 64 leaves 45 free: 22 scripts, 15 URL checks.
      {64, 3, 1024, kScriptDescriptors, 22, 45},
      {64, 3, 1024, kTransferDescriptors, 15, 45},
      // What the caller left open is not the tool's to use.
      {256, 3, 1024, kTransferDescriptors, 79, 237},
      {1024, 803, 1024, kTransferDescriptors, 68, 205},
      {1024, 803, 1024, kScriptDescriptors, 102, 205},
      // An exact fit, and one descriptor short of it.
      {19 + 3 * 4, 3, 4, kTransferDescriptors, 4, 12},
      {19 + 3 * 4 - 1, 3, 4, kTransferDescriptors, 3, 11},
      // Nothing free, or less than one member needs: one at a time, as before.
      {16, 3, 8, kScriptDescriptors, 1, 0},
      {20, 3, 8, kTransferDescriptors, 1, 1},
      {1024, 5000, 8, kScriptDescriptors, 1, 0},
      // One job is one job, whatever is free.
      {64, 3, 1, kScriptDescriptors, 1, 45},
  };
  for (const auto& c : cases) {
    const std::string named = "limit " + (c.limit ? std::to_string(*c.limit) : "none") +
                              ", open " + std::to_string(c.open) + ", wanted " +
                              std::to_string(c.wanted) + ", each " + std::to_string(c.perMember);
    const JobsFit fit =
        jobsWithinDescriptors(c.wanted, c.perMember, CountedDescriptors(c.limit, c.open));
    EXPECT_EQ(fit.jobs, c.jobs) << named;
    EXPECT_EQ(fit.free, c.free) << named;
    EXPECT_EQ(fit.limit, c.limit.value_or(0)) << named;
  }
}

}  // namespace
