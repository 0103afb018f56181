#include "interrupt.h"

#include <gtest/gtest.h>

#include "interrupt-win32.h"

namespace {

bool signalled(HANDLE event, DWORD milliseconds) {
  return ::WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0;
}

// A user's logoff reaches a tool run by a service or a task as well: it must
// leave the run and its scripts alone, while Ctrl-Break and a shutdown
// interrupt. With user32 in the process, the system tells a logoff or a
// shutdown to its windows rather than to the console handler, and the
// hidden window answers as the handler does.
TEST(ConsoleControlTest, LogoffIsNoInterruptionWhileCtrlBreakAndShutdownAre) {
  InterruptHandlers handlers;
  EXPECT_TRUE(onConsoleControl(CTRL_LOGOFF_EVENT));
  HWND window = sessionWindow();
  for (int tries = 0; window == nullptr && tries < 1000; ++tries) {
    ::Sleep(10);
    window = sessionWindow();
  }
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(::SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);
  EXPECT_EQ(interruptionCount(), 0);
  EXPECT_FALSE(signalled(interruptionEvent(), 0));

  EXPECT_TRUE(onConsoleControl(CTRL_BREAK_EVENT));
  EXPECT_EQ(interruptionCount(), 1);
  EXPECT_EQ(interruptionKind(), CTRL_BREAK_EVENT);
  EXPECT_TRUE(signalled(interruptionEvent(), 0));

  // The window's thread stays with the shutdown, as the handler's would, so
  // the message is posted rather than sent.
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_TRUE(::PostMessageW(window, WM_ENDSESSION, TRUE, 0));
  EXPECT_TRUE(signalled(interruptionEvent(), 10000));
  EXPECT_EQ(interruptionCount(), 2);
}

}  // namespace
