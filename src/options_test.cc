#include "options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "completion_scripts.h"
#include "logger.h"
#include "runners.h"
#include "testkit.h"

namespace {

using ::testing::StartsWith;

// Every call starts from fresh option values: what one command line sets
// never carries over into the next one run in the same process.
TEST(ExecuteCommandLine, GivesTheSameAnswerWhenCalledAgain) {
  const std::vector<ScriptRunner> savedRunners = runners;
  runners = {{"Shell Script", ".sh", "sh %v"}};
  const std::string fishScript = completionScript("fish", true);
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const Case cases[] = {
      {{"completion", "fish", "--no-descriptions"}, completionScript("fish", false)},
      {{"completion", "fish"}, fishScript},
      {{"completion", "fish", "--help"}, ""},  // the fish help screen, checked below
      {{"completion", "fish"}, fishScript},
      {{"__completeNoDesc", "--verb"}, "--verbose\n"},
      {{"__complete", "--verb"}, "--verbose\tenable debug output\n"},
      {{"--help"}, ""},  // the root's help screen, checked below
      {{"--verbose", "--list-runners"}, "Shell Script .sh\n  sh %v\n"},
      {{"--list-runners"}, "Shell Script .sh\n"},
      {{"--silent", "--list-runners"}, ""},
      {{"--list-runners"}, "Shell Script .sh\n"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      Captured captured =
          captureOutput([&] { EXPECT_EQ(executeCommandLine(c.words), std::nullopt); });
      const std::string what = ::testing::PrintToString(c.words);
      if (c.words == std::vector<std::string>{"--help"})
        EXPECT_THAT(captured.out, StartsWith("Quorlane CLI\n")) << what;
      else if (c.words.back() == "--help")
        EXPECT_THAT(captured.out, StartsWith("Print the completion script for fish.")) << what;
      else
        EXPECT_EQ(captured.out, c.out) << what;
      EXPECT_EQ(captured.err, "") << what;
    }
  }
  initLogger(false, false);
  runners = savedRunners;
}

}  // namespace
