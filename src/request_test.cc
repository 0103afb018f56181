/*
 * Checks how positional words become a request, or the exact message that refuses them. One table
 * drives parseRequest through its defaults, both command forms and the order of its checks; a
 * second test pins the list of action names and the usage text. The expected messages are spelt
 * out here, so a change of wording or of the action list fails until these constants follow.
 */
#include "request.h"

#include <gtest/gtest.h>

namespace {

const std::string kUsage =
    "usage: qlane [application] [action] [module]\n"
    "       qlane [application] run [script] [module]";
const std::string kRunUsage = "usage: qlane [application] run [script] [module]";
const std::string kActionList = "; valid actions: check, start, stop, restart, fix, run";

// An empty `error` means that the words must parse.
struct ParseCase {
  std::vector<std::string> args;
  cliRequest expected;  // compared only when `error` is empty
  std::string error;
};

TEST(ParseRequestTest, FillsDefaultsAndChecksCountThenActionThenRunForm) {
  // The expected request lists application, action, module, script, whereas "run" takes its script
  // before the module: the words shop, run, backup, web give module "web" and script "backup".
  const ParseCase cases[] = {
      {{}, {"everything", "check", "", ""}, ""},
      {{"shop"}, {"shop", "check", "", ""}, ""},
      // The first word is always the application, even when it names an action.
      {{"start"}, {"start", "check", "", ""}, ""},
      {{""}, {"", "check", "", ""}, ""},
      {{"shop", "stop"}, {"shop", "stop", "", ""}, ""},
      {{"shop", "restart", "web"}, {"shop", "restart", "web", ""}, ""},
      {{"shop", "start", "web", "extra"}, {"shop", "start", "web", ""}, ""},
      {{" shop ", "fix", " Web "}, {" shop ", "fix", " Web ", ""}, ""},
      {{"shop", "run"}, {}, kRunUsage},
      {{"shop", "run", "backup"}, {"shop", "run", "", "backup"}, ""},
      {{"shop", "run", "backup", "web"}, {"shop", "run", "web", "backup"}, ""},
      {{"shop", "Start"}, {}, "unknown action \"Start\"" + kActionList},
      {{"shop", "START", "web"}, {}, "unknown action \"START\"" + kActionList},
      {{"shop", "check ", "web", "x"}, {}, "unknown action \"check \"" + kActionList},
      {{"shop", ""}, {}, "unknown action \"\"" + kActionList},
      {{"shop", "a\t\"b\\"}, {}, "unknown action \"a\\t\\\"b\\\\\"" + kActionList},
      // A misspelt action is reported before a missing script...
      {{"shop", "Run"}, {}, "unknown action \"Run\"" + kActionList},
      // ...and too many words before anything else.
      {{"a", "b", "c", "d", "e"}, {}, kUsage},
      {{"shop", "run", "s", "m", "x", "y"}, {}, kUsage},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RequestOrError parsed = parseRequest(c.args);
    // A refused request has no usable fields, so only the message is compared.
    if (!c.error.empty()) {
      EXPECT_EQ(parsed.error, c.error);
      continue;
    }
    // Stops the test here, since the fields below mean nothing after an error.
    ASSERT_EQ(parsed.error, std::nullopt);
    EXPECT_EQ(parsed.request.application, c.expected.application);
    EXPECT_EQ(parsed.request.action, c.expected.action);
    EXPECT_EQ(parsed.request.module, c.expected.module);
    EXPECT_EQ(parsed.request.script, c.expected.script);
  }
}

TEST(ParseRequestTest, ActionNamesAreExactAndOrdered) {
  EXPECT_EQ(validActions(),
            (std::vector<std::string>{"check", "start", "stop", "restart", "fix", "run"}));
  for (const std::string& action : validActions())
    EXPECT_TRUE(validAction(action)) << action;
  // Near misses: a capital, a blank before, a line feed after, nothing at all, and a longer word
  // that starts with "run".
  for (const char* action : {"Check", " stop", "fix\n", "", "runs"})
    EXPECT_FALSE(validAction(action)) << action;
  EXPECT_EQ(usageError(), kUsage);
}

}  // namespace
