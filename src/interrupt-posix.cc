#include "interrupt.h"

#include "interrupt-posix.h"

namespace {

// Written by the handlers only; the handlers do nothing else.
volatile sig_atomic_t count = 0;
volatile sig_atomic_t kind = 0;
volatile sig_atomic_t hurried = 0;
volatile sig_atomic_t suspendAsked = 0;
volatile sig_atomic_t childChanged = 0;

constexpr auto& kInterruptions = kInterruptionSignals;
constexpr int kCount = sizeof kInterruptions / sizeof kInterruptions[0];

struct sigaction saved[kCount];
bool installed[kCount];
// How many InterruptHandlers live.
int handlersLive = 0;

void onInterruption(int number) {
  if (kind == 0)
    kind = number;
  else if (number == SIGINT && hurried < 1000)
    hurried = hurried + 1;
  if (count < 1000)
    count = count + 1;
}

void onSuspend(int) { suspendAsked = 1; }

void onChild(int) { childChanged = 1; }

struct sigaction handlerFor(void (*function)(int)) {
  struct sigaction handler = {};
  handler.sa_handler = function;
  // Calls under way go on where the system can restart them; the
  // supervisor's wait is the one that returns early, which is what wakes it.
  handler.sa_flags = SA_RESTART;
  sigemptyset(&handler.sa_mask);
  for (int number : kInterruptions)
    sigaddset(&handler.sa_mask, number);
  return handler;
}

// The signals held between waits, and what they did before.
bool held = false;
sigset_t waitWith;
struct sigaction savedSuspend = {};
struct sigaction savedChild = {};
bool suspendHandled = false;
bool childHandled = false;

}  // namespace

InterruptHandlers::InterruptHandlers() {
  const struct sigaction handler = handlerFor(onInterruption);
  for (int i = 0; i < kCount; ++i) {
    if (::sigaction(kInterruptions[i], nullptr, &saved[i]) != 0 ||
        saved[i].sa_handler == SIG_IGN)
      continue;
    installed[i] = ::sigaction(kInterruptions[i], &handler, nullptr) == 0;
  }
  ++handlersLive;
}

InterruptHandlers::~InterruptHandlers() {
  --handlersLive;
  for (int i = 0; i < kCount; ++i) {
    if (installed[i])
      ::sigaction(kInterruptions[i], &saved[i], nullptr);
    installed[i] = false;
  }
}

int interruptionCount() { return count; }

int interruptionKind() { return kind; }

bool interruptionHurried() { return hurried != 0; }

int interruptionHurries() { return hurried; }

bool interruptionsCounted() { return handlersLive > 0; }

void holdSignals(bool hold) {
  if (hold == held)
    return;
  held = hold;
  if (hold) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int number : kInterruptions)
      sigaddset(&blocked, number);
    sigaddset(&blocked, SIGTSTP);
    sigaddset(&blocked, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &blocked, &waitWith);
    // A tool started with the stop key ignored, or handled by whoever
    // embeds the launcher, keeps it so.
    const struct sigaction suspend = handlerFor(onSuspend);
    suspendHandled = ::sigaction(SIGTSTP, nullptr, &savedSuspend) == 0 &&
                     savedSuspend.sa_handler == SIG_DFL &&
                     ::sigaction(SIGTSTP, &suspend, nullptr) == 0;
    // A parent that ignores SIGCHLD hands that on to the tool, and the
    // system would then reap children by itself and leave no exit status
    // to read; a handler of its own also wakes the wait when a child stops.
    const struct sigaction child = handlerFor(onChild);
    childHandled = ::sigaction(SIGCHLD, &child, &savedChild) == 0;
    suspendAsked = 0;
    childChanged = 0;
    return;
  }
  if (suspendHandled)
    ::sigaction(SIGTSTP, &savedSuspend, nullptr);
  // A SIGCHLD handler the tool was given by its parent goes back; an
  // ignored one would reap children behind the tool's back, so the
  // default stays.
  if (childHandled && savedChild.sa_handler != SIG_IGN &&
      (savedChild.sa_flags & SA_NOCLDWAIT) == 0)
    ::sigaction(SIGCHLD, &savedChild, nullptr);
  else if (childHandled)
    ::signal(SIGCHLD, SIG_DFL);
  suspendHandled = childHandled = false;
  ::sigprocmask(SIG_SETMASK, &waitWith, nullptr);
}

const sigset_t* waitMask() { return &waitWith; }

bool takeSuspendRequest() {
  const bool asked = suspendAsked != 0 && suspendHandled;
  suspendAsked = 0;
  return asked;
}

bool takeChildChange() {
  const bool changed = childChanged != 0;
  childChanged = 0;
  return changed;
}

void suspendTool() {
  ::sigaction(SIGTSTP, &savedSuspend, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  ::raise(SIGTSTP);
  // The pending stop is taken here, and the tool halts until continued.
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::sigprocmask(SIG_BLOCK, &only, nullptr);
  const struct sigaction suspend = handlerFor(onSuspend);
  ::sigaction(SIGTSTP, &suspend, nullptr);
}
