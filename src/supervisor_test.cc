#include "supervisor.h"

#include <signal.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "interrupt.h"
#include "testkit_descriptors.h"

namespace {

// A system side whose signal hold lets a test act at the moment the set
// holds the signals, and that records what it was asked to start.
class ScriptedSystem : public SupervisorSystem {
 public:
  std::vector<std::string> started;
  std::function<void()> onHold;

  Started start(const std::vector<std::string>& fields) override {
    started.push_back(fields.front());
    return {nullptr, "not started here"};
  }
  void watchSocket(SocketNumber, bool, bool) override {}
  void wait(std::optional<Clock::time_point>, WaitSink&) override {}
  void holdSignals(bool held) override {
    if (held && onHold)
      onHold();
  }
  size_t capacity() const override { return 1; }
};

// Launches that find no free descriptor while others run wait for them and
// then run; one that finds none alone fails as it always did. (Defined
// before the tests that leave an interruption counted.)
TEST(SupervisorTest, LaunchShortOfDescriptorsWaitsForTheOthers) {
  Supervisor set;
  // One launch first, with descriptors to spare: the sanitizers' first look
  // at each type needs a pipe of its own.
  EXPECT_EQ(set.await<Outcome>([&set](Supervisor::Finished finished) {
                 set.launch({"/bin/sh", "-c", "exit 0"}, std::chrono::seconds(0),
                            std::move(finished));
               }).error,
            std::nullopt);
  constexpr int kLaunches = 6;
  std::vector<Outcome> outcomes(kLaunches);
  int ended = 0;
  {
    // Two children hold their two descriptors each; a third finds no room
    // for its pipe.
    DescriptorRoom room(5);
    for (int i = 0; i < kLaunches; ++i) {
      set.launch({"/bin/sh", "-c", "sleep 0.2; echo done"}, std::chrono::seconds(0),
                 [&outcomes, &ended, i](Outcome outcome) {
                   outcomes[i] = std::move(outcome);
                   ++ended;
                 });
    }
    set.runUntil([&ended] { return ended == kLaunches; });
  }
  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.output, "done\n");
    EXPECT_TRUE(outcome.ran);
  }

  Outcome alone;
  {
    // The standard streams alone: no room for a pipe.
    DescriptorRoom room(3, false);
    alone = set.await<Outcome>([&set](Supervisor::Finished finished) {
      set.launch({"/bin/sh", "-c", "echo never"}, std::chrono::seconds(0), std::move(finished));
    });
  }
  EXPECT_THAT(alone.error.value_or(""), testing::HasSubstr("too many open files"));
  EXPECT_FALSE(alone.ran);
}

// An interruption that arrives once the signals are held but before the
// launch is counted all the same: nothing is started after it.
TEST(SupervisorTest, InterruptionBetweenHoldAndSpawnStartsNothing) {
  InterruptHandlers handlers;
  auto owned = std::make_unique<ScriptedSystem>();
  ScriptedSystem& system = *owned;
  system.onHold = [] { ::raise(SIGTERM); };
  Supervisor set(std::move(owned));
  const Outcome outcome = set.await<Outcome>([&](Supervisor::Finished finished) {
    set.launch({"/bin/true"}, std::chrono::seconds(0), std::move(finished));
  });
  EXPECT_EQ(outcome.error, "interrupted");
  EXPECT_FALSE(outcome.ran);
  EXPECT_TRUE(system.started.empty());
}

}  // namespace
