#ifndef QLANE_SUPERVISOR_H_
#define QLANE_SUPERVISOR_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_watch.h"
#include "console.h"
#include "descriptor_budget.h"
#include "error.h"
#include "output_store.h"

// The one set of everything the tool runs at a time: children (scripts) and
// HTTP transfers (URL checks). One wait covers them all and wakes for
// whichever moves first; each member keeps its own time limit, and the
// operator's interruptions reach every member at once. A single script is
// the same set with one member.
//
// The portable part (supervisor.cc) keeps the members and applies the rules
// (ChildWatch); the system side (SupervisorSystem, supervisor-posix.cc and
// supervisor-win32.cc) starts the children and does the one wait. The set
// owns the signal handling of a wait; interrupt.h owns the dispositions.

// A socket as the system numbers it: a descriptor on POSIX, a SOCKET on
// Windows.
using SocketNumber = std::intptr_t;

// What a set of sockets asks of the wait (the HTTP transfers: fetch.cc).
class SocketClient {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~SocketClient() = default;
  // When the client wants to be called with timeReached(), if at all.
  virtual std::optional<Clock::time_point> wakeTime() const = 0;
  virtual void timeReached() = 0;
  virtual void socketReady(SocketNumber socket, bool readable, bool writable, bool failed) = 0;
  // An interruption was counted: every transfer ends at once.
  virtual void interrupted() = 0;
  // Whether any transfer is in flight or waits for a descriptor.
  virtual bool busy() const = 0;
  // Whether any transfer is in flight, holding its connection.
  virtual bool holdsConnections() const = 0;
  // A member of the set ended: what waited for a descriptor tries again.
  virtual void roomMade() = 0;
};

// What the system side hands back from one wait.
class WaitSink {
 public:
  virtual ~WaitSink() = default;
  virtual void childEvent(ChildControl& child, const ChildEvent& event) = 0;
  virtual void socketReady(SocketNumber socket, bool readable, bool writable, bool failed) = 0;
  // The tool was stopped (job control) for `length` during the wait.
  virtual void paused(std::chrono::steady_clock::duration length) = 0;
};

// The system side of the set, one per platform. Where the system limits
// descriptors, it answers the budget's questions (descriptor_budget.h).
class SupervisorSystem : public DescriptorSystem {
 public:
  using Clock = std::chrono::steady_clock;
  struct Started {
    // Null when the child could not be started; `error` then says why
    // ("exec: ...", "fork/exec ...", as planLaunch words it).
    std::unique_ptr<ChildControl> child;
    Error error;
    // The start failed for want of a free descriptor (the tool's or the
    // system's), which a member that ends may give back.
    bool shortOfDescriptors = false;
  };

  virtual ~SupervisorSystem() = default;
  // Looks the program up (see planLaunch) and starts `fields` in the tool's
  // current folder with its environment: a group of its own, null input,
  // both output streams on one pipe. The child is watched by every wait()
  // from now on, until its object goes.
  virtual Started start(const std::vector<std::string>& fields) = 0;
  // Watches `socket` for reading and/or writing from the next wait on;
  // both false stops watching it.
  virtual void watchSocket(SocketNumber socket, bool readable, bool writable) = 0;
  // Waits once, until something happens to a child or a watched socket,
  // an interruption arrives (see interrupt.h) or `until` has come, and
  // reports through `sink`. A child is watched as long as its object
  // lives. Returns early at any interruption; never busy-waits.
  virtual void wait(std::optional<Clock::time_point> until, WaitSink& sink) = 0;
  // While held, the signals the tool acts on (see interrupt.h) are let in
  // only inside wait(), so that each one wakes a wait instead of slipping
  // in between a look at the interruptions and the wait. The set holds
  // them while it has members; released, those that came in are counted.
  virtual void holdSignals(bool held) = 0;
  // The most members the system can watch at once beside what descriptors
  // allow (a wait's handle limit); at least 1.
  virtual size_t capacity() const = 0;
  // Ends the wait under way, or the next one, at once; may be called from
  // any thread. For work the set hands to a thread of its own (Windows'
  // HTTP transfers), which calls it once something is ready for the set.
  virtual void wakeFromThread() {}
};

std::unique_ptr<SupervisorSystem> makeSupervisorSystem();

// The set itself: one per run of a request, handed down to whatever starts
// work in it.
class Supervisor {
 public:
  using Clock = std::chrono::steady_clock;
  using Finished = std::function<void(Outcome)>;

  // A set over this system's own side.
  Supervisor();
  explicit Supervisor(std::unique_ptr<SupervisorSystem> system);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Starts `fields` in the set (see SupervisorSystem::start) under
  // ChildWatch's rules, bounded by `timeLimit` when it is above zero;
  // `finished` gets the outcome from a later step(). Once an interruption
  // has been counted nothing is started: the outcome is "interrupted", `ran`
  // false. A program that cannot be started gives its error, `ran` false;
  // one that finds no free descriptor while other members hold theirs
  // waits for one of them to end, and only alone fails for it.
  void launch(const std::vector<std::string>& fields, std::chrono::seconds timeLimit,
              Finished finished);

  // The HTTP transfers: the set owns its one socket client, made by
  // whoever first needs it, and drops it when the set goes. Null until
  // then.
  SocketClient* socketClient() const { return sockets_.get(); }
  void adoptSocketClient(std::unique_ptr<SocketClient> client);
  void watchSocket(SocketNumber socket, bool readable, bool writable);
  // See SupervisorSystem::wakeFromThread; the socket client's wakeTime()
  // then says what is due.
  void wakeFromThread() { system_->wakeFromThread(); }

  // The memory budget and spill file the run's outputs share.
  OutputStore& outputs() { return outputs_; }

  // The console's queue, written like any member: whenever a stream can
  // take what waits for it, within the same wait. Null detaches it.
  void attachConsole(ConsoleQueue* console) { console_ = console; }

  // Waits once and lets every member act on what happened; members that
  // ended have their Finished called here.
  void step();
  // Steps until `done` holds, or until nothing is left to wait for: no
  // member, no transfer, nothing waiting for the console.
  void runUntil(const std::function<bool()>& done);
  // One step that waits at most `length`, also with nothing in the set:
  // for work that tries again later, such as a module lock another run
  // holds. An interruption ends the wait at once. False once an
  // interruption has been counted.
  bool pause(std::chrono::milliseconds length);

  // How many of `wanted` members, each holding up to `perMember`
  // descriptors, run at once (see jobsWithinDescriptors and
  // SupervisorSystem::capacity). The count is kept: the transfers bound
  // their pool of connections by it.
  JobsFit fitJobs(size_t wanted, size_t perMember);
  // The count fitJobs gave, or 0 before it was asked.
  size_t mostMembers() const { return mostMembers_; }
  // Whether a child of the set is running (its descriptors held).
  bool holdsChildren() const;

  // Starts one piece of work with `start`, which is handed the completion
  // the work must call once (at once, or from a later step), steps until it
  // has been called and gives back what it was called with.
  template <typename Result>
  Result await(const std::function<void(std::function<void(Result)>)>& start) {
    std::optional<Result> ended;
    start([&ended](Result result) { ended = std::move(result); });
    runUntil([&ended] { return ended.has_value(); });
    return std::move(*ended);
  }

 private:
  struct Member;
  class Sink;
  bool busy() const;
  void watchConsole();
  bool anyDue() const;
  void settle();
  void start(Member& member);
  void startQueued();

  std::unique_ptr<SupervisorSystem> system_;
  // Declared before the members, whose outputs it holds.
  OutputStore outputs_;
  std::vector<std::unique_ptr<Member>> members_;
  std::unique_ptr<SocketClient> sockets_;
  ConsoleQueue* console_ = nullptr;
  // The console's descriptor while the wait watches it, else -1.
  std::intptr_t consoleWatched_ = -1;
  bool interruptionSeen_ = false;
  size_t mostMembers_ = 0;
  // The end of a pause() under way.
  std::optional<Clock::time_point> pauseUntil_;
};

#endif  // QLANE_SUPERVISOR_H_
