/*
 * Runs the logger's operations with both standard streams captured and compares the exact bytes.
 * The modes are globals shared by the tests, so the one that changes them in this process switches
 * both off again at its end.
 */
#include "logger.h"

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

struct ModeCase {
  bool silent, verbose;
  std::string expectedOut, expectedErr;
};

TEST(LoggerTest, ModesDecideWhatEachOperationWrites) {
  const std::string errLine = kRedSeq + "e 7\n" + kResetSeq;
  // The last two rows give the same output because initLogger drops verbose when silent is set.
  const ModeCase cases[] = {
      {false, false, "info\nprint\n", errLine},
      {false, true, "info\nprint\ndebug\n", errLine},
      {true, false, "", errLine},
      {true, true, "", errLine},
  };
  for (const ModeCase& c : cases) {
    initLogger(c.silent, c.verbose);
    Captured captured = captureOutput([] {
      logger.Info("info");
      logger.Println("print");
      logger.Debug("debug");
      logger.Error("e", 7);
    });
    EXPECT_EQ(captured.out, c.expectedOut) << c.silent << c.verbose;
    EXPECT_EQ(captured.err, c.expectedErr) << c.silent << c.verbose;
  }
  initLogger(false, false);
}

TEST(LoggerTest, OperandsAreJoinedByBlanks) {
  Error error = "E";
  Captured captured = captureOutput([&] {
    logger.Println("a", error, 42, std::string("b"));
    // Without operands only the line feed is written.
    logger.Println();
    logger.Error("first");
    logger.Error("second");
  });
  EXPECT_EQ(captured.out, "a E 42 b\n\n");
  EXPECT_EQ(captured.err, kRedSeq + "first\n" + kResetSeq + kRedSeq + "second\n" + kResetSeq);
}

TEST(LoggerTest, FatallnWritesInSilentModeAndExitsWithOne) {
  // The statement runs in a child process, so neither the exit nor the silent mode reaches the
  // other tests.
  EXPECT_EXIT(
      {
        initLogger(true, false);
        logger.Fatalln("boom");
      },
      testing::ExitedWithCode(1), "boom");
}

TEST(LoggerTest, FailedWritesAreIgnored) {
  // The duplicate brings descriptor 1 back after the write, for the tests that follow.
  int saved = ::dup(1);
  ::close(1);
  logger.Println("nowhere");
  ::dup2(saved, 1);
  ::close(saved);
  SUCCEED();
}

}  // namespace
