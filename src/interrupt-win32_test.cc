#include "interrupt.h"

#include <gtest/gtest.h>

#include "interrupt-win32.h"

namespace {

// A user's logoff reaches a tool run by a service or a task as well: it must
// leave the run and its scripts alone, while Ctrl-Break interrupts.
TEST(ConsoleControlTest, LogoffIsNoInterruptionWhileCtrlBreakIs) {
  InterruptHandlers handlers;
  EXPECT_TRUE(onConsoleControl(CTRL_LOGOFF_EVENT));
  EXPECT_EQ(interruptionCount(), 0);
  EXPECT_EQ(::WaitForSingleObject(interruptionEvent(), 0), WAIT_TIMEOUT);

  EXPECT_TRUE(onConsoleControl(CTRL_BREAK_EVENT));
  EXPECT_EQ(interruptionCount(), 1);
  EXPECT_EQ(interruptionKind(), CTRL_BREAK_EVENT);
  EXPECT_EQ(::WaitForSingleObject(interruptionEvent(), 0), WAIT_OBJECT_0);
}

}  // namespace
