/*
 * Checks the text the report writes, byte for byte. Tree prefixes are compared directly, while the
 * printing functions run inside captureOutput so that standard output and standard error can be
 * compared separately. What is printed depends on the logger's mode, which outlives a test, so
 * each test that changes it with initLogger sets it back to neither silent nor verbose.
 */
#include "report.h"

#include <gtest/gtest.h>

#include "logger.h"
#include "testkit.h"

namespace {

// Each call makes its own Application, so targets of one folder share no pointer, and with every
// name "same" only the folder can group them.
moduleTarget targetIn(const std::string& appFolder, const std::string& moduleName) {
  auto app = std::make_shared<const Application>(Application{"same", appFolder, {}});
  return {app, AppModule{moduleName, appFolder + "/" + moduleName, "SCRIPT"}};
}

TEST(TreePrefixTest, LastTargetOfEachApplicationClosesItsTree) {
  // Two applications share a configured name; only the folder tells them apart.
  std::vector<moduleTarget> targets = {targetIn("/c/a", "1"), targetIn("/c/a", "2"),
                                       targetIn("/c/b", "3"), targetIn("/c/c", "4"),
                                       targetIn("/c/c", "5")};
  // The folders run a, a, b, c, c, so the targets at 1, 2 and 4 are the last of theirs; the one at
  // 2 is also the only one of its application.
  const char* expected[][2] = {{"├─ ", "│  "}, {"└─ ", "   "}, {"└─ ", "   "},
                               {"├─ ", "│  "}, {"└─ ", "   "}};
  for (size_t i = 0; i < targets.size(); ++i) {
    treeParts parts = treePrefix(i, targets);
    EXPECT_EQ(parts.branch, expected[i][0]) << i;
    EXPECT_EQ(parts.continuation, expected[i][1]) << i;
  }
}

struct OutputCase {
  std::string output, expected;
};

TEST(PrintScriptOutputTest, LineRules) {
  // Line breaks at the end are dropped, but blank lines before or between text stay and still get
  // the prefix. Carriage returns go only at a line's end: "in\rner\r\r\n" keeps the first and
  // loses the other two.
  const OutputCase cases[] = {
      {"", ""},
      {"\r\n\n\r\r", ""},
      {"one", "P  one\n"},
      {"API responding\r\n", "P  API responding\n"},
      {"API responding\r\n\r\nok", "P  API responding\nP  \nP  ok\n"},
      {"a\n\n\nb\n\r\n", "P  a\nP  \nP  \nP  b\n"},
      {"  lead\tin\r\n", "P    lead\tin\n"},
      {"in\rner\r\r\nnext", "P  in\rner\nP  next\n"},
      {"\nfirst blank", "P  \nP  first blank\n"},
      // A long line is written in pieces, byte for byte the same.
      {std::string(100000, 'x') + "\r\nshort",
       "P  " + std::string(100000, 'x') + "\nP  short\n"},
  };
  for (const OutputCase& c : cases) {
    Captured captured = captureOutput([&] { printScriptOutput("P", c.output); });
    EXPECT_EQ(captured.out, c.expected) << testing::PrintToString(c.output);
    EXPECT_EQ(captured.err, "");
    // Read back from the spill file, with line breaks across the pieces.
    for (size_t piece : {1, 3}) {
      OutputStore store(2);
      const Output spilled = outputIn(store, c.output, piece);
      captured = captureOutput([&] { printScriptOutput("P", spilled); });
      EXPECT_EQ(captured.out, c.expected) << testing::PrintToString(c.output) << piece;
    }
  }
}

TEST(PrintScriptOutputTest, SilentModeWritesNothing) {
  initLogger(true, false);
  Captured captured = captureOutput([] { printScriptOutput("P", "line\n"); });
  // Without this, silence would carry over into later tests that expect output.
  initLogger(false, false);
  EXPECT_EQ(captured.out, "");
}

TEST(PrintTreeErrorTest, RedLineOnStandardOutputWithResetAfterLineFeed) {
  Captured captured = captureOutput([] { printTreeError("└─ ✗ web check: boom"); });
  EXPECT_EQ(captured.out, kRedSeq + "└─ ✗ web check: boom\n" + kResetSeq);
  EXPECT_EQ(captured.err, "");
}

struct SummaryCase {
  bool silent, verbose;
  std::vector<actionResult> results;
  std::string out, err;
};

// By default only the "Done" line appears, on standard error once something failed. Verbose adds
// the plain FAIL lines on standard output. Silent drops "Done" and writes each failure in red to
// standard error, so a silent run without failures prints nothing, even when verbose is set too.
TEST(ShowSummaryTest, EachModeWritesItsLines) {
  const std::vector<actionResult> mixed = {
      {"A/x check", std::nullopt},
      {"A/y start", "exit status 3"},
      {"B/z run deploy", "boom"},
  };
  const std::vector<actionResult> passed = {{"A/x check", std::nullopt},
                                            {"A/y check", std::nullopt}};
  const std::string failLines =
      "FAIL A/y start: exit status 3\nFAIL B/z run deploy: boom\n";
  const std::string doneFailed = kRedSeq + "Done: 1 succeeded, 2 failed\n" + kResetSeq;
  const SummaryCase cases[] = {
      {false, false, mixed, "", doneFailed},
      {false, true, mixed, failLines, doneFailed},
      {true, false, mixed, "",
       kRedSeq + "FAIL A/y start: exit status 3\n" + kResetSeq + kRedSeq +
           "FAIL B/z run deploy: boom\n" + kResetSeq},
      {true, true, passed, "", ""},
      {false, false, passed, "Done: 2 action(s) succeeded\n", ""},
      {false, true, passed, "Done: 2 action(s) succeeded\n", ""},
  };
  for (const SummaryCase& c : cases) {
    initLogger(c.silent, c.verbose);
    Captured captured = captureOutput([&] { showSummary(c.results); });
    EXPECT_EQ(captured.out, c.out) << c.silent << c.verbose;
    EXPECT_EQ(captured.err, c.err) << c.silent << c.verbose;
  }
  initLogger(false, false);
  // A result counts as failed when it holds an error: two of the three in `mixed`.
  EXPECT_EQ(countFailed(mixed), 2u);
  EXPECT_EQ(countFailed(passed), 0u);
}

}  // namespace
