#ifndef QLANE_CHILD_WATCH_H_
#define QLANE_CHILD_WATCH_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "error.h"

// The watch over one running child that both launchers share (process.cc),
// and what it asks of each launcher's system calls.

// How long a group asked to end may take before it is ended for good.
inline constexpr std::chrono::seconds kLateGrace{3};

// The system side of one started child, as superviseChild watches it. Each
// launcher implements it over its pipe, its child and the child's group
// (POSIX) or job (Windows).
class ChildControl {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Event { kOutput, kPipeEnded, kExited, kReadFailed, kWoken };
  struct Wake {
    Event event = Event::kWoken;
    // kOutput: how many bytes were placed at the front of the buffer.
    size_t got = 0;
    // kReadFailed: the operator's text of the failure.
    Error error;
    // How long the tool itself was stopped (job control) during the wait.
    Clock::duration paused{0};
  };

  virtual ~ChildControl() = default;
  // Waits for output while `pipeOpen`, or else for the child's exit, and
  // returns early (kWoken) at an interruption, at `until` or to let the
  // caller look again.
  virtual Wake wait(std::span<char> buffer, bool pipeOpen,
                    std::optional<Clock::time_point> until) = 0;
  // Closes the tool's end of the pipe; no more output is read.
  virtual void closePipe() = 0;
  // Hands the operator's interruption `kind` (see interruptionKind) on to
  // the group.
  virtual void forwardInterruption(int kind) = 0;
  // Asks the group to end.
  virtual void endGroup() = 0;
  // Ends whatever is left of the group at once.
  virtual void killGroup() = 0;
  // True once the child has exited and nothing is left of its group.
  virtual bool groupGone() = 0;
  // Waits for the child's exit: nothing for success, or the reason.
  virtual Error exitStatus() = 0;
  // Called on each large block taken for the output before it is written.
  virtual void adviseLargeBlock(std::string&) {}
};

// Reads everything the child's pipe brings until the pipe has ended and the
// child has exited, enforcing `timeLimit` and acting on interruptions as
// launchProcess describes. The outcome's `ran` is always true.
Outcome superviseChild(ChildControl& child, std::chrono::seconds timeLimit);

#endif  // QLANE_CHILD_WATCH_H_
