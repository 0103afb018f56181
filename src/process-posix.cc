#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "ascii.h"
#include "child_watch.h"
#include "disk.h"
#include "system.h"
#include "trust.h"

extern char** environ;

namespace {

// The system's description of an error number, in the lower case that the
// tool's other messages use ("exec format error").
std::string errorText(int number) { return asciiLower(systemErrorText(number)); }

std::string signalText(int number) {
  const char* description = ::sigdescr_np(number);
  if (description == nullptr)
    return "signal " + std::to_string(number);
  return asciiLower(description);
}

ProgramOrError resolveProgram(const std::string& program) {
  LookupSystem system;
  system.variable = environmentVariable;
  system.isProgramFile = isExecutableFile;
  system.refusedFolder = refusedSearchFolder;
  return lookUpPosixProgram(program, system);
}

// Owns a descriptor and closes it when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  void release() { fd_ = -1; }
  void reset(int fd = -1) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The child's side of the launch: standard input from the null device, both
// output streams on the pipe, no other descriptor of the tool's, and a
// process group of its own, so that the group can be ended as a whole and
// the terminal's keys reach the tool alone. The tool ignores SIGPIPE for its
// own console writes; the child gets the default back, along with an empty
// signal mask.
class SpawnSettings {
 public:
  SpawnSettings() = default;
  ~SpawnSettings() {
    if (actionsReady_)
      posix_spawn_file_actions_destroy(&actions_);
    if (attributesReady_)
      posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Zero, or the error number of the first step that failed; the settings
  // must not be used then.
  int prepare(int pipeWriter) {
    if (int failed = posix_spawn_file_actions_init(&actions_))
      return failed;
    actionsReady_ = true;
    if (int failed = posix_spawn_file_actions_adddup2(&actions_, pipeWriter, 1))
      return failed;
    if (int failed = posix_spawn_file_actions_adddup2(&actions_, pipeWriter, 2))
      return failed;
    if (int failed = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0))
      return failed;
    if (int failed = posix_spawn_file_actions_addclosefrom_np(&actions_, 3))
      return failed;

    if (int failed = posix_spawnattr_init(&attributes_))
      return failed;
    attributesReady_ = true;
    sigset_t signals;
    sigemptyset(&signals);
    if (int failed = posix_spawnattr_setsigmask(&attributes_, &signals))
      return failed;
    sigaddset(&signals, SIGPIPE);
    if (int failed = posix_spawnattr_setsigdefault(&attributes_, &signals))
      return failed;
    if (int failed = posix_spawnattr_setpgroup(&attributes_, 0))
      return failed;
    return posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actionsReady_ = false;
  bool attributesReady_ = false;
};

// A parent that ignores SIGCHLD hands that on to the tool, and the system
// then reaps children by itself and leaves no exit status to read.
void keepExitStatuses() {
  struct sigaction current;
  if (::sigaction(SIGCHLD, nullptr, &current) != 0)
    return;
  if (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0)
    ::signal(SIGCHLD, SIG_DFL);
}

// Set by the handler of SIGTSTP during a launch; the handler does nothing
// else.
volatile sig_atomic_t suspendAsked = 0;

void onSuspend(int) { suspendAsked = 1; }

// During a launch the interruptions and the terminal's stop key are held
// back, and let through only while the tool waits, so that each one wakes
// the wait instead of slipping in between a look at the flags and the wait.
// The stop key gets a handler of its own while a script runs: the script's
// group is stopped and continued with the tool.
class LaunchSignals {
 public:
  LaunchSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP})
      sigaddset(&held, number);
    ::sigprocmask(SIG_BLOCK, &held, &waitMask_);
    struct sigaction handler = {};
    handler.sa_handler = onSuspend;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    // A tool started with the stop key ignored, or handled by whoever
    // embeds the launcher, keeps it so.
    suspendHandled_ = ::sigaction(SIGTSTP, nullptr, &savedSuspend_) == 0 &&
                      savedSuspend_.sa_handler == SIG_DFL &&
                      ::sigaction(SIGTSTP, &handler, nullptr) == 0;
    suspendAsked = 0;
  }
  ~LaunchSignals() {
    if (suspendHandled_)
      ::sigaction(SIGTSTP, &savedSuspend_, nullptr);
    ::sigprocmask(SIG_SETMASK, &waitMask_, nullptr);
  }
  LaunchSignals(const LaunchSignals&) = delete;
  LaunchSignals& operator=(const LaunchSignals&) = delete;

  // The mask to wait with: the tool's own, which lets them through.
  const sigset_t* waitMask() const { return &waitMask_; }

  // Stops the tool as the stop key would, after the script's group, and
  // continues the group when the tool is continued. Returns how long the
  // tool was stopped.
  ChildControl::Clock::duration suspend(pid_t group) const {
    suspendAsked = 0;
    const auto stopped = ChildControl::Clock::now();
    ::kill(-group, SIGTSTP);
    ::sigaction(SIGTSTP, &savedSuspend_, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    ::raise(SIGTSTP);
    // The pending stop is taken here, and the tool halts until continued.
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::sigprocmask(SIG_BLOCK, &only, nullptr);
    struct sigaction handler = {};
    handler.sa_handler = onSuspend;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGTSTP, &handler, nullptr);
    ::kill(-group, SIGCONT);
    return ChildControl::Clock::now() - stopped;
  }

  bool suspendHandled() const { return suspendHandled_; }

 private:
  sigset_t waitMask_;
  struct sigaction savedSuspend_ = {};
  bool suspendHandled_ = false;
};

// A started child: the tool's end of its pipe, its process (the leader of
// its group) and, where the system has them, a descriptor that becomes
// readable when it exits.
class PosixChild : public ChildControl {
 public:
  PosixChild(pid_t pid, int reader, const LaunchSignals& signals)
      : pid_(pid), reader_(reader), signals_(signals) {
    exitWatch_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  }

  Wake wait(std::span<char> buffer, bool pipeOpen,
            std::optional<Clock::time_point> until) override {
    Wake wake;
    if (suspendAsked && signals_.suspendHandled()) {
      wake.paused = signals_.suspend(pid_);
      return wake;
    }
    pollfd watched = {-1, POLLIN, 0};
    if (pipeOpen)
      watched.fd = reader_.get();
    else if (!exitSeen_ && exitWatch_.get() >= 0)
      watched.fd = exitWatch_.get();
    else if (!exitSeen_)
      until = earlier(until, Clock::now() + std::chrono::milliseconds(100));
    timespec wait = {};
    if (until) {
      const auto left = std::max(Clock::duration(0), *until - Clock::now());
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait = {static_cast<time_t>(nanoseconds / 1000000000),
              static_cast<long>(nanoseconds % 1000000000)};
    }
    const int ready = ::ppoll(&watched, watched.fd >= 0 ? 1 : 0, until ? &wait : nullptr,
                              signals_.waitMask());
    if (pipeOpen)
      return ready > 0 ? readPipe(buffer) : wake;
    if (!exitSeen_ && (ready > 0 || exitWatch_.get() < 0) && hasExited()) {
      exitSeen_ = true;
      wake.event = Event::kExited;
    }
    return wake;
  }

  void closePipe() override { reader_.reset(); }

  void forwardInterruption(int kind) override { signalGroup(kind); }

  void endGroup() override { signalGroup(SIGTERM); }

  void killGroup() override { signalGroup(SIGKILL); }

  bool groupGone() override {
    if (!reaped()) {
      int status = 0;
      pid_t done;
      while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
      }
      if (done != pid_)
        return false;
      status_ = status;
    }
    return groupEmpty();
  }

  Error exitStatus() override {
    if (!reaped()) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0) {
        const int number = errno;
        if (number != EINTR)
          return "wait: " + errorText(number);
      }
      status_ = status;
    }
    if (WIFSIGNALED(*status_))
      return "signal: " + signalText(WTERMSIG(*status_));
    if (WIFEXITED(*status_))
      return exitStatusError(WEXITSTATUS(*status_));
    return std::nullopt;
  }

  void adviseLargeBlock(std::string& text) override {
    const auto start = reinterpret_cast<uintptr_t>(text.data()) & ~uintptr_t{4095};
    ::madvise(reinterpret_cast<void*>(start), text.capacity(), MADV_HUGEPAGE);
  }

 private:
  static std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> first,
                                                  Clock::time_point second) {
    return first ? std::min(*first, second) : second;
  }

  bool reaped() const { return status_.has_value(); }

  Wake readPipe(std::span<char> buffer) {
    Wake wake;
    const ssize_t got = ::read(reader_.get(), buffer.data(), buffer.size());
    if (got > 0) {
      wake.event = Event::kOutput;
      wake.got = static_cast<size_t>(got);
    } else if (got == 0) {
      wake.event = Event::kPipeEnded;
      reader_.reset();
    } else if (errno != EINTR && errno != EAGAIN) {
      wake.event = Event::kReadFailed;
      wake.error = "read: " + errorText(errno);
    }
    return wake;
  }

  // Whether the child has exited, leaving it unreaped so that its group's
  // number stays taken.
  bool hasExited() const {
    siginfo_t info = {};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno != EINTR)
        return true;
    }
    return info.si_pid == pid_;
  }

  // A group whose leader is still unreaped, or that still has members, can
  // be signalled without reaching anyone else.
  void signalGroup(int number) {
    if (!reaped() || !groupEmpty())
      ::kill(-pid_, number);
  }

  // Once the leader has been reaped, the group's number stays taken exactly
  // as long as some member is left.
  bool groupEmpty() const { return ::kill(-pid_, 0) != 0 && errno == ESRCH; }

  pid_t pid_;
  FileDescriptor reader_;
  FileDescriptor exitWatch_;
  const LaunchSignals& signals_;
  bool exitSeen_ = false;
  std::optional<int> status_;
};

}  // namespace

Outcome launchProcess(const std::vector<std::string>& fields, long long timeLimitSeconds) {
  ProgramOrError program = resolveProgram(fields.front());
  if (program.error)
    return {"", program.error};
  // A NUL byte would silently cut an argument short; refuse it instead.
  if (holdsNul(fields))
    return {"", startError(program.path, errorText(EINVAL))};

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    const int number = errno;
    return {"", startError(program.path, errorText(number))};
  }
  FileDescriptor reader(pipeEnds[0]);
  FileDescriptor writer(pipeEnds[1]);
  // A larger pipe means fewer trips between child and tool on big outputs;
  // the system's limit may refuse it, which costs only speed.
  ::fcntl(reader.get(), F_SETPIPE_SZ, 1 << 20);

  std::vector<char*> argv;
  for (const std::string& field : fields)
    argv.push_back(const_cast<char*>(field.c_str()));
  argv.push_back(nullptr);

  keepExitStatuses();
  SpawnSettings settings;
  if (int failed = settings.prepare(writer.get()))
    return {"", startError(program.path, errorText(failed))};
  LaunchSignals signals;
  pid_t pid = 0;
  // posix_spawn reports a failed exec itself, so the child's exit never has
  // to stand for it.
  int spawnError = ::posix_spawn(&pid, program.path.c_str(), settings.actions(),
                                 settings.attributes(), argv.data(), environ);
  writer.reset();
  if (spawnError != 0)
    return {"", startError(program.path, errorText(spawnError))};

  PosixChild child(pid, pipeEnds[0], signals);
  reader.release();
  return superviseChild(child, std::chrono::seconds(timeLimitSeconds));
}
