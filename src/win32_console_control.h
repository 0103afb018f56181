#ifndef QLANE_WIN32_CONSOLE_CONTROL_H_
#define QLANE_WIN32_CONSOLE_CONTROL_H_

#include <windows.h>

// The handler interrupt-win32.cc installs for the console's control events
// while an InterruptHandlers lives, declared here for its test. Ctrl-C,
// Ctrl-Break, a closed console and a shutdown count as interruptions (see
// interrupt.h), the last two holding the system's thread so that the
// launcher can end the script's job first; a user's logoff does not count.
// Answers TRUE: the system's own handler, which ends the tool, never runs.
BOOL WINAPI onConsoleControl(DWORD event);

// The hidden window that hears of a logoff or a shutdown in the console
// handler's place, once an InterruptHandlers was made; null before, or when
// it could not be made.
HWND sessionWindow();

#endif  // QLANE_WIN32_CONSOLE_CONTROL_H_
