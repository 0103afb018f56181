#ifndef QLANE_INTERRUPT_WIN32_H_
#define QLANE_INTERRUPT_WIN32_H_

#include <windows.h>

// What the supervisor's wait asks of the interruption handling on Windows
// (interrupt-win32.cc owns the console control handler).

// An event, set at each interruption once an InterruptHandlers has been
// made, for the wait to watch beside the children; null before that.
HANDLE interruptionEvent();

// The handler interrupt-win32.cc installs for the console's control events
// while an InterruptHandlers lives, declared here for its test. Ctrl-C,
// Ctrl-Break, a closed console and a shutdown count as interruptions (see
// interrupt.h), the last two holding the system's thread so that the
// launcher can end the script's job first; a user's logoff does not count.
// Answers TRUE: the system's own handler, which ends the tool, never runs.
BOOL WINAPI onConsoleControl(DWORD event);

// The hidden window that hears of a logoff or a shutdown in the console
// handler's place, made on a thread of its own once an InterruptHandlers
// was made; null until it has been made, or when it could not be.
HWND sessionWindow();

#endif  // QLANE_INTERRUPT_WIN32_H_
