#include "interrupt.h"

#include <windows.h>

#include "interrupt-win32.h"

namespace {

// Written by the handler, which the system runs on a thread of its own. The
// event wakes one wait of the launcher per interruption.
volatile LONG count = 0;
volatile LONG kind = -1;
volatile LONG hurried = 0;
HANDLE wakeEvent = nullptr;
// How many InterruptHandlers live.
int handlersLive = 0;

}  // namespace

BOOL WINAPI onConsoleControl(DWORD event) {
  // Sent when any user logs off, to processes outside that user's session
  // too: a tool run by a service or a scheduled task goes on with its
  // scripts, while one inside the session ends with it anyway.
  if (event == CTRL_LOGOFF_EVENT)
    return TRUE;
  const LONG first = ::InterlockedCompareExchange(&kind, static_cast<LONG>(event), -1);
  if (first != -1 && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT))
    ::InterlockedIncrement(&hurried);
  ::InterlockedIncrement(&count);
  ::SetEvent(wakeEvent);
  // The system ends the tool as soon as the handler returns from a closed
  // console; waiting here leaves the launcher the moments it has to end the
  // script's job first.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT)
    ::Sleep(INFINITE);
  return TRUE;
}

InterruptHandlers::InterruptHandlers() {
  if (wakeEvent == nullptr)
    wakeEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
  ++handlersLive;
}

InterruptHandlers::~InterruptHandlers() {
  --handlersLive;
  ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
}

int interruptionCount() { return static_cast<int>(count); }

int interruptionKind() { return static_cast<int>(kind); }

bool interruptionHurried() { return hurried != 0; }

int interruptionHurries() { return static_cast<int>(hurried); }

bool interruptionsCounted() { return handlersLive > 0; }

HANDLE interruptionEvent() { return wakeEvent; }
