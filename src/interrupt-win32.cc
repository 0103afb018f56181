#include "interrupt.h"

#include <windows.h>

#include <atomic>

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

namespace {

// Whether an InterruptHandlers lives; the window below acts only then.
volatile LONG handling = 0;

// A process that has user32 in it (qlane links it, and Schannel would load
// it anyway) never sees a logoff or a shutdown in its console handler: the
// system tells its windows instead. This hidden window answers them as the
// console handler would.
LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION)
    return TRUE;
  if (message == WM_ENDSESSION) {
    if (wParam && handling != 0)
      onConsoleControl((lParam & ENDSESSION_LOGOFF) ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

std::atomic<HWND> window = nullptr;
// Set once the window's thread is past making the window.
HANDLE windowMade = nullptr;

// The window's thread: makes the window, says so, then answers its messages
// for as long as the tool runs.
DWORD WINAPI runSessionWindow(void*) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = onSessionMessage;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"qlane session";
  HWND made = nullptr;
  if (::RegisterClassW(&windowClass) != 0)
    made = ::CreateWindowExW(0, windowClass.lpszClassName, L"qlane", WS_POPUP, 0, 0, 0, 0,
                             nullptr, nullptr, windowClass.hInstance, nullptr);
  window = made;
  ::SetEvent(windowMade);
  MSG message;
  while (made != nullptr && ::GetMessageW(&message, nullptr, 0, 0) > 0)
    ::DispatchMessageW(&message);
  return 0;
}

// The run does not wait for the window: making the first window of a
// session can take the system a while (under Wine, its desktop process).
void startSessionWindow() {
  static bool started = false;
  if (started)
    return;
  started = true;
  windowMade = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = ::CreateThread(nullptr, 0, runSessionWindow, nullptr, 0, nullptr);
  if (thread == nullptr)
    ::SetEvent(windowMade);
  else
    ::CloseHandle(thread);
}

// The tool must not end while the thread is inside the system's window
// code, which may hold the loader's lock that the end of the process needs.
void awaitSessionWindow() {
  if (windowMade != nullptr)
    ::WaitForSingleObject(windowMade, INFINITE);
}

}  // namespace

HWND sessionWindow() { return window; }

InterruptHandlers::InterruptHandlers() {
  if (wakeEvent == nullptr)
    wakeEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  startSessionWindow();
  ::InterlockedExchange(&handling, 1);
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
  ++handlersLive;
}

InterruptHandlers::~InterruptHandlers() {
  awaitSessionWindow();
  --handlersLive;
  ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
  ::InterlockedExchange(&handling, 0);
}

int interruptionCount() { return static_cast<int>(count); }

int interruptionKind() { return static_cast<int>(kind); }

bool interruptionHurried() { return hurried != 0; }

int interruptionHurries() { return static_cast<int>(hurried); }

bool interruptionsCounted() { return handlersLive > 0; }

HANDLE interruptionEvent() { return wakeEvent; }
