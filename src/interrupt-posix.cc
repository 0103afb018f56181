#include "interrupt.h"

#include <signal.h>

namespace {

// Written by the handler only; the handler does nothing else.
volatile sig_atomic_t count = 0;
volatile sig_atomic_t kind = 0;

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

struct sigaction saved[3];
bool installed[3];

void onInterruption(int number) {
  if (kind == 0)
    kind = number;
  if (count < 1000)
    count = count + 1;
}

}  // namespace

InterruptHandlers::InterruptHandlers() {
  struct sigaction handler = {};
  handler.sa_handler = onInterruption;
  // Calls under way go on where the system can restart them; the launcher's
  // wait is the one that returns early, which is what wakes it.
  handler.sa_flags = SA_RESTART;
  sigemptyset(&handler.sa_mask);
  for (int number : kInterruptions)
    sigaddset(&handler.sa_mask, number);
  for (int i = 0; i < 3; ++i) {
    if (::sigaction(kInterruptions[i], nullptr, &saved[i]) != 0 ||
        saved[i].sa_handler == SIG_IGN)
      continue;
    installed[i] = ::sigaction(kInterruptions[i], &handler, nullptr) == 0;
  }
}

InterruptHandlers::~InterruptHandlers() {
  for (int i = 0; i < 3; ++i) {
    if (installed[i])
      ::sigaction(kInterruptions[i], &saved[i], nullptr);
    installed[i] = false;
  }
}

int interruptionCount() { return count; }

int interruptionKind() { return kind; }

void* interruptionEvent() { return nullptr; }
