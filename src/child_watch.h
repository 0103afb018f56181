#ifndef QLANE_CHILD_WATCH_H_
#define QLANE_CHILD_WATCH_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "error.h"
#include "output_store.h"

// The rules that hold for every running child, whichever platform runs it
// and however many run at once: time limit, interruption, grace, output
// bounds. The platform side (see supervisor.h) starts the child, watches
// it and hands what it saw to a ChildWatch; the ChildWatch decides.

// How long a group asked to end may take before it is ended for good.
inline constexpr std::chrono::seconds kLateGrace{3};

// What the platform saw of one child during a wait. Reported once each:
// kPipeEnded, kExited, kReadFailed and kStoppedOnTerminal; kOutput as often
// as output arrives. The platform watches the pipe while it is open and the
// child's exit at the same time, so that a process that left the group and
// holds the pipe never hides the exit.
struct ChildEvent {
  enum class Kind {
    kOutput,            // `output` holds what was read
    kPipeEnded,         // every writer closed the pipe
    kExited,            // the child itself has exited (it may stay unreaped)
    kReadFailed,        // reading failed; `error` says why; the pipe is closed
    kStoppedOnTerminal  // the child was stopped for reading or writing the terminal
  };
  Kind kind = Kind::kOutput;
  std::span<const char> output{};
  Error error{};
};

// The system side of one started child: the actions the rules take on it.
// Each platform implements it over its pipe, its child and the child's group
// (a process group on POSIX, a job on Windows).
class ChildControl {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~ChildControl() = default;
  // Closes the tool's end of the pipe; no more output is read.
  virtual void closePipe() = 0;
  // Takes what is waiting in the pipe now, without waiting for more and
  // at most `most` bytes; closes the pipe.
  virtual std::string drainPipe(size_t most) = 0;
  // Hands the operator's interruption `kind` (see interruptionKind) on to
  // the group.
  virtual void forwardInterruption(int kind) = 0;
  // Asks the group to end.
  virtual void endGroup() = 0;
  // Ends whatever is left of the group at once.
  virtual void killGroup() = 0;
  // True once the child has exited and nothing is left of its group.
  virtual bool groupGone() = 0;
  // The child's exit: nothing for success, or the reason. Never blocks: a
  // child that has not exited (or cannot be reaped) gives `fallback`.
  virtual Error exitStatus(const Error& fallback) = 0;
};

// The rules applied to one child, fed by the platform's events. Whoever
// drives it waits until wakeTime() (or an event), hands each event to
// take() and then calls lookAround(), until finished().
class ChildWatch {
 public:
  using Clock = ChildControl::Clock;

  // The output is kept in `outputs`.
  ChildWatch(ChildControl& child, std::chrono::seconds timeLimit, OutputStore& outputs);
  ~ChildWatch();
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  // Whether the platform should still read the pipe / watch for the exit.
  bool pipeOpen() const { return pipeOpen_; }
  bool exited() const { return exited_; }
  // When the rules next need a look, whatever happens: the time limit, or
  // a tick of the grace.
  std::optional<Clock::time_point> wakeTime() const;
  void take(const ChildEvent& event);
  // Acts on what time and the operator have done since the last look.
  void lookAround();
  // Time the operator kept the tool stopped is not the child's.
  void paused(Clock::duration length);
  bool finished() const { return finished_; }
  // The outcome, once finished; moves the output out.
  Outcome result();

 private:
  void append(std::span<const char> bytes);
  void stopReading(Error error);
  void beginEnding(std::string cause);
  void drain();

  ChildControl& child_;
  const std::chrono::seconds limit_;
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> graceEnd_;
  Output output_;
  Error readError_;
  Error cause_;
  bool pipeOpen_ = true;
  bool exited_ = false;
  bool interrupted_ = false;
  bool killed_ = false;
  bool finished_ = false;
};

#endif  // QLANE_CHILD_WATCH_H_
