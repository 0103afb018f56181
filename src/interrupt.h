#ifndef QLANE_INTERRUPT_H_
#define QLANE_INTERRUPT_H_

// The operator's interruptions during a run: Ctrl-C, Ctrl-\, a termination
// request or a closed terminal on Linux (SIGINT, SIGQUIT, SIGTERM, SIGHUP);
// Ctrl-C, Ctrl-Break or a closed console on Windows. A platform seam:
// interrupt-posix.cc and interrupt-win32.cc define it, and own every signal
// disposition the tool changes.

// While an InterruptHandlers lives, an interruption no longer ends the tool:
// it is counted, and the supervisor and the run loop act on the count. Made
// around the request path only, so that listings and completion keep the
// system's default behaviour. A signal the tool was started with ignored
// stays ignored (as after nohup, or for a background job of a script).
class InterruptHandlers {
 public:
  InterruptHandlers();
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;
};

// How many interruptions have arrived so far; 0 when there were none.
int interruptionCount();

// The first interruption, in the system's terms: its signal number on
// Linux, its console control event on Windows. Meaningful only when
// interruptionCount() is not 0.
int interruptionKind();

// Whether the operator pressed Ctrl-C again after the first interruption:
// the grace is not waited for. A closed terminal that sends its signal
// twice does not count.
bool interruptionHurried();

// How many times the operator pressed Ctrl-C again after the first
// interruption, so that a step that must not be cut short by the first
// (writing the record) can ask whether a new hurried request came in since
// it began.
int interruptionHurries();

// Whether an InterruptHandlers lives: an interruption is counted, not left
// to the system's default.
bool interruptionsCounted();

#endif  // QLANE_INTERRUPT_H_
