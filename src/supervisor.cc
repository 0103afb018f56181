#include "supervisor.h"

#include <algorithm>
#include <new>

#include "interrupt.h"
#include "process.h"
#include "timeout.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a group that was asked to end is looked at during its grace.
constexpr std::chrono::milliseconds kGraceTick{50};
// How long the tool waits for a killed group to go.
constexpr std::chrono::seconds kKilledGrace{1};
// What is taken from a pipe once its group has gone: what the group wrote
// before it went fits in the pipe, and a writer that left the group must
// not keep the tool reading for ever.
constexpr size_t kMostDrained = 4 << 20;

// How many waits without a timeout take what a member whose time has come
// left pending: a pipe read takes one chunk per wait, and a member that
// keeps writing must not hold its time limit off.
constexpr int kMostCatchUps = 16;

constexpr char kStoppedOnTerminal[] = "stopped: it reads from the terminal";

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> first,
                                         std::optional<Clock::time_point> second) {
  if (!first)
    return second;
  if (!second)
    return first;
  return std::min(*first, *second);
}

}  // namespace

ChildWatch::ChildWatch(ChildControl& child, std::chrono::seconds timeLimit, OutputStore& outputs)
    : child_(child), limit_(timeLimit), output_(outputs) {
  if (timeLimit.count() > 0)
    deadline_ = Clock::now() + timeLimit;
}

ChildWatch::~ChildWatch() = default;

std::optional<Clock::time_point> ChildWatch::wakeTime() const {
  if (finished_)
    return std::nullopt;
  if (graceEnd_)
    return std::min(*graceEnd_, Clock::now() + kGraceTick);
  return deadline_;
}

void ChildWatch::paused(Clock::duration length) {
  if (deadline_)
    *deadline_ += length;
  if (graceEnd_)
    *graceEnd_ += length;
}

void ChildWatch::take(const ChildEvent& event) {
  switch (event.kind) {
    case ChildEvent::Kind::kOutput:
      append(event.output);
      break;
    case ChildEvent::Kind::kPipeEnded:
      pipeOpen_ = false;
      break;
    case ChildEvent::Kind::kExited:
      exited_ = true;
      break;
    case ChildEvent::Kind::kReadFailed:
      stopReading(event.error);
      break;
    case ChildEvent::Kind::kStoppedOnTerminal:
      // Whatever the operator types next would go to the shell, not to the
      // script: the script is ended at once.
      if (!cause_) {
        cause_ = kStoppedOnTerminal;
        child_.killGroup();
        killed_ = true;
        graceEnd_ = Clock::now() + kKilledGrace;
      }
      break;
  }
  if (!pipeOpen_ && exited_ && !graceEnd_)
    finished_ = true;
}

// An output that fits neither in the spill file nor in memory is dropped
// whole: keeping part of it would need memory too.
void ChildWatch::append(std::span<const char> bytes) {
  if (!pipeOpen_)
    return;
  try {
    output_.append({bytes.data(), bytes.size()});
  } catch (const std::bad_alloc&) {
    // Nothing here may allocate: the short message fits inside the string.
    output_ = Output();
    stopReading("out of memory");
  }
}

void ChildWatch::stopReading(Error error) {
  readError_ = std::move(error);
  child_.closePipe();
  pipeOpen_ = false;
}

void ChildWatch::lookAround() {
  if (finished_)
    return;
  if (interruptionCount() > 0 && !interrupted_) {
    interrupted_ = true;
    if (!cause_) {
      child_.forwardInterruption(interruptionKind());
      beginEnding("interrupted");
    }
  }
  const Clock::time_point now = Clock::now();
  // The operator will not wait for the grace: the group is ended now, and
  // the run still ends with its summary.
  if (interrupted_ && graceEnd_ && !killed_ && interruptionHurried()) {
    child_.killGroup();
    killed_ = true;
    graceEnd_ = now + kKilledGrace;
  }
  if (deadline_ && !cause_ && now >= *deadline_) {
    child_.endGroup();
    beginEnding("time limit exceeded (" + formatTimeLimit(limit_) + ")");
  }
  if (!graceEnd_)
    return;
  if (now >= *graceEnd_ && !killed_) {
    child_.killGroup();
    killed_ = true;
    // The killed take a moment to go; they are waited for that long.
    *graceEnd_ = now + kKilledGrace;
  }
  // A process that left the group may hold the pipe for good; what the
  // group wrote before it went is in the pipe already.
  if ((exited_ && child_.groupGone()) || (killed_ && now >= *graceEnd_)) {
    if (pipeOpen_)
      drain();
    finished_ = true;
  }
}

void ChildWatch::beginEnding(std::string cause) {
  cause_ = std::move(cause);
  graceEnd_ = Clock::now() + kLateGrace;
}

void ChildWatch::drain() {
  try {
    const std::string rest = child_.drainPipe(kMostDrained);
    append(rest);
  } catch (const std::bad_alloc&) {
    output_ = Output();
    readError_ = "out of memory";
  }
  child_.closePipe();
  pipeOpen_ = false;
}

Outcome ChildWatch::result() {
  Outcome outcome;
  outcome.output = std::move(output_);
  outcome.ran = true;
  if (cause_) {
    outcome.error = std::move(cause_);
    return outcome;
  }
  Error exited = child_.exitStatus("wait: no exit status");
  outcome.error = readError_ ? std::move(readError_) : std::move(exited);
  return outcome;
}

// One member of the set: a child under its rules, a launch that waits for
// a free descriptor, or a launch that never started, whose outcome is
// handed over at the next step.
struct Supervisor::Member {
  struct Launch {
    std::vector<std::string> fields;
    std::chrono::seconds timeLimit;
  };
  std::optional<Launch> queued;
  std::unique_ptr<ChildControl> child;
  std::unique_ptr<ChildWatch> watch;
  std::optional<Outcome> early;
  Finished finished;

  bool done() const { return early.has_value() || (watch && watch->finished()); }
};

class Supervisor::Sink : public WaitSink {
 public:
  explicit Sink(Supervisor& set) : set_(set) {}

  void childEvent(ChildControl& child, const ChildEvent& event) override {
    ++childEvents;
    for (const std::unique_ptr<Member>& member : set_.members_) {
      if (member->child.get() == &child) {
        member->watch->take(event);
        return;
      }
    }
  }
  void socketReady(SocketNumber socket, bool readable, bool writable, bool failed) override {
    if (socket == set_.consoleWatched_ && set_.console_ != nullptr)
      return set_.console_->writeSome();
    if (set_.sockets_ != nullptr)
      set_.sockets_->socketReady(socket, readable, writable, failed);
  }
  void paused(Clock::duration length) override {
    for (const std::unique_ptr<Member>& member : set_.members_) {
      if (member->watch)
        member->watch->paused(length);
    }
  }

  // How many child events the waits through this sink reported.
  size_t childEvents = 0;

 private:
  Supervisor& set_;
};

Supervisor::Supervisor() : Supervisor(makeSupervisorSystem()) {}

Supervisor::Supervisor(std::unique_ptr<SupervisorSystem> system) : system_(std::move(system)) {}

// The transfers go first: closing them tells the system's side to stop
// watching their sockets.
Supervisor::~Supervisor() { sockets_.reset(); }

void Supervisor::launch(const std::vector<std::string>& fields, std::chrono::seconds timeLimit,
                        Finished finished) {
  auto member = std::make_unique<Member>();
  member->finished = std::move(finished);
  member->queued = Member::Launch{fields, timeLimit};
  members_.push_back(std::move(member));
  start(*members_.back());
}

void Supervisor::start(Member& member) {
  // Held first, then counted: an interruption that came in before is
  // counted here and starts nothing; one that comes in after waits for the
  // next wait, which passes it on to the child.
  system_->holdSignals(true);
  if (interruptionCount() > 0) {
    member.queued.reset();
    member.early = Outcome{"", "interrupted", false};
    return;
  }
  SupervisorSystem::Started started = system_->start(member.queued->fields);
  if (started.child) {
    member.child = std::move(started.child);
    member.watch =
        std::make_unique<ChildWatch>(*member.child, member.queued->timeLimit, outputs_);
  } else if (started.shortOfDescriptors &&
             (holdsChildren() || (sockets_ != nullptr && sockets_->holdsConnections()))) {
    // The shortage is the set's own doing: the launch waits for a member
    // to end and give its descriptors back.
    return;
  } else {
    member.early = Outcome{"", std::move(started.error), false};
  }
  member.queued.reset();
}

// Starts the launches that wait for descriptors, in the order they came,
// as far as the descriptors go.
void Supervisor::startQueued() {
  for (const std::unique_ptr<Member>& member : members_) {
    if (!member->queued)
      continue;
    start(*member);
    if (member->queued)
      return;
  }
}

void Supervisor::adoptSocketClient(std::unique_ptr<SocketClient> client) {
  sockets_ = std::move(client);
}

void Supervisor::watchSocket(SocketNumber socket, bool readable, bool writable) {
  system_->watchSocket(socket, readable, writable);
}

JobsFit Supervisor::fitJobs(size_t wanted, size_t perMember) {
  JobsFit fit = jobsWithinDescriptors(wanted, perMember, *system_);
  fit.jobs = std::max<size_t>(1, std::min(fit.jobs, system_->capacity()));
  mostMembers_ = fit.jobs;
  return fit;
}

bool Supervisor::holdsChildren() const {
  return std::any_of(members_.begin(), members_.end(),
                     [](const std::unique_ptr<Member>& member) { return member->child != nullptr; });
}

bool Supervisor::busy() const {
  return !members_.empty() || (sockets_ != nullptr && sockets_->busy()) ||
         (console_ != nullptr && console_->pending() > 0);
}

// Watches the console's stream while something waits for it.
void Supervisor::watchConsole() {
  const std::intptr_t wanted = console_ != nullptr ? console_->waitingOn() : -1;
  if (wanted == consoleWatched_)
    return;
  if (consoleWatched_ >= 0)
    system_->watchSocket(consoleWatched_, false, false);
  if (wanted >= 0)
    system_->watchSocket(wanted, false, true);
  consoleWatched_ = wanted;
}

bool Supervisor::anyDue() const {
  const Clock::time_point now = Clock::now();
  return std::any_of(members_.begin(), members_.end(), [now](const std::unique_ptr<Member>& member) {
    const std::optional<Clock::time_point> due = member->watch ? member->watch->wakeTime()
                                                               : std::nullopt;
    return due && *due <= now;
  });
}

void Supervisor::step() {
  if (console_ != nullptr)
    console_->writeSome();
  watchConsole();
  const bool transfers = sockets_ != nullptr && sockets_->busy();
  // A pause holds the signals too, so that an interruption wakes it.
  system_->holdSignals(busy() || pauseUntil_.has_value());
  const bool early = std::any_of(members_.begin(), members_.end(),
                                 [](const std::unique_ptr<Member>& member) {
                                   return member->early.has_value();
                                 });
  Sink sink(*this);
  if (!early) {
    std::optional<Clock::time_point> until;
    for (const std::unique_ptr<Member>& member : members_) {
      if (member->watch)
        until = earlier(until, member->watch->wakeTime());
    }
    if (transfers)
      until = earlier(until, sockets_->wakeTime());
    until = earlier(until, pauseUntil_);
    // An interruption counted before this step is acted on without a wait.
    if (interruptionCount() > 0 && !interruptionSeen_)
      until = Clock::now();
    system_->wait(until, sink);
  }
  // A member whose time has come may have ended just before it, while the
  // tool was held up: what is already pending (its output, the end of its
  // pipe, its exit) is taken before the rules act on the time.
  for (int round = 0; round < kMostCatchUps && anyDue(); ++round) {
    const size_t before = sink.childEvents;
    system_->wait(Clock::now(), sink);
    if (sink.childEvents == before)
      break;
  }
  if (interruptionCount() > 0 && !interruptionSeen_) {
    interruptionSeen_ = true;
    if (sockets_ != nullptr)
      sockets_->interrupted();
  }
  for (const std::unique_ptr<Member>& member : members_) {
    if (member->watch)
      member->watch->lookAround();
  }
  if (sockets_ != nullptr && sockets_->busy()) {
    const std::optional<Clock::time_point> due = sockets_->wakeTime();
    if (due && *due <= Clock::now())
      sockets_->timeReached();
  }
  settle();
  watchConsole();
  system_->holdSignals(busy());
}

bool Supervisor::pause(std::chrono::milliseconds length) {
  pauseUntil_ = Clock::now() + length;
  step();
  pauseUntil_.reset();
  return interruptionCount() == 0;
}

// Hands over the outcomes of the members that ended. They leave the set
// first, so that a Finished may start new members.
void Supervisor::settle() {
  std::vector<std::unique_ptr<Member>> ended;
  for (auto it = members_.begin(); it != members_.end();) {
    if ((*it)->done()) {
      ended.push_back(std::move(*it));
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
  for (std::unique_ptr<Member>& member : ended) {
    Outcome outcome = member->early ? std::move(*member->early) : member->watch->result();
    member->watch.reset();
    member->child.reset();
    member->finished(std::move(outcome));
  }
  // What the ended gave back, and what ended transfers gave back, may let
  // a waiting launch or connection through.
  startQueued();
  if (!ended.empty() && sockets_ != nullptr)
    sockets_->roomMade();
}

void Supervisor::runUntil(const std::function<bool()>& done) {
  while (!done() && busy())
    step();
  if (!busy())
    system_->holdSignals(false);
}
