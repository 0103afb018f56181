#include "supervisor.h"

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interrupt.h"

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
