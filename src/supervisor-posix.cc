#include "supervisor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>

#include "ascii.h"
#include "interrupt-posix.h"
#include "process.h"
#include "system.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The system's description of an error number, in the lower case that the
// tool's other messages use ("exec format error").
std::string errorText(int number) { return asciiLower(systemErrorText(number)); }

std::string signalText(int number) {
  const char* description = ::sigdescr_np(number);
  if (description == nullptr)
    return "signal " + std::to_string(number);
  return asciiLower(description);
}

// How much one read takes from a pipe.
constexpr size_t kChunk = 1 << 20;
// How often a child is looked at where the system gives no descriptor for
// its exit (kernels before 5.3); SIGCHLD wakes the wait sooner.
constexpr std::chrono::milliseconds kExitTick{100};
// Where the open descriptors cannot be listed, how many are looked at one
// by one.
constexpr int kMostProbed = 1 << 16;

bool isShortage(int number) { return number == EMFILE || number == ENFILE; }

// The open descriptors, as the system lists them; the listing's own is not
// counted.
std::optional<size_t> listedDescriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr)
    return std::nullopt;
  size_t count = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.')
      ++count;
  }
  ::closedir(listing);
  return count > 0 ? count - 1 : 0;
}

// The open descriptors below `limit`, asked one by one.
size_t probedDescriptors(rlim_t limit) {
  size_t count = 0;
  const int most = static_cast<int>(std::min<rlim_t>(limit, kMostProbed));
  for (int fd = 0; fd < most; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0)
      ++count;
  }
  return count;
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
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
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

class PosixSystem;

// A started child: the tool's end of its pipe, its process (the leader of
// its group) and, where the system has them, a descriptor that becomes
// readable when it exits. It is watched by its system's waits while it
// lives.
class PosixChild : public ChildControl {
 public:
  PosixChild(PosixSystem& system, pid_t pid, int reader);
  ~PosixChild() override;

  pid_t pid() const { return pid_; }
  int reader() const { return reader_.get(); }
  int exitWatch() const { return exitSeen_ ? -1 : exitWatch_.get(); }
  bool exitSeen() const { return exitSeen_; }

  // Reads once from the pipe, which the wait found ready.
  void readPipe(std::span<char> buffer, WaitSink& sink) {
    const ssize_t got = ::read(reader_.get(), buffer.data(), buffer.size());
    if (got > 0) {
      sink.childEvent(*this, {ChildEvent::Kind::kOutput, buffer.first(got), std::nullopt});
    } else if (got == 0) {
      reader_.reset();
      sink.childEvent(*this, {ChildEvent::Kind::kPipeEnded, {}, std::nullopt});
    } else if (errno != EINTR && errno != EAGAIN) {
      failRead("read: " + errorText(errno), sink);
    }
  }

  void failRead(Error error, WaitSink& sink) {
    reader_.reset();
    sink.childEvent(*this, {ChildEvent::Kind::kReadFailed, {}, std::move(error)});
  }

  // Reports the exit once it has happened, leaving the child unreaped so
  // that its group's number stays taken.
  void lookForExit(WaitSink& sink) {
    if (exitSeen_)
      return;
    siginfo_t info = {};
    int result;
    while ((result = ::waitid(P_PID, static_cast<id_t>(pid_), &info,
                              WEXITED | WNOHANG | WNOWAIT)) < 0 &&
           errno == EINTR) {
    }
    if (result < 0 || info.si_pid == pid_) {
      exitSeen_ = true;
      sink.childEvent(*this, {ChildEvent::Kind::kExited, {}, std::nullopt});
    }
  }

  // A child stopped for reading or writing the terminal while in the
  // background stays stopped until someone continues it.
  void lookForStop(WaitSink& sink) {
    if (exitSeen_)
      return;
    siginfo_t info = {};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOHANG) < 0 &&
           errno == EINTR) {
    }
    if (info.si_pid == pid_ && info.si_code == CLD_STOPPED &&
        (info.si_status == SIGTTIN || info.si_status == SIGTTOU))
      sink.childEvent(*this, {ChildEvent::Kind::kStoppedOnTerminal, {}, std::nullopt});
  }

  void closePipe() override { reader_.reset(); }

  std::string drainPipe(size_t most) override {
    std::string taken;
    if (reader_.get() < 0)
      return taken;
    ::fcntl(reader_.get(), F_SETFL, ::fcntl(reader_.get(), F_GETFL) | O_NONBLOCK);
    char buffer[1 << 16];
    while (taken.size() < most) {
      const size_t wanted = std::min(sizeof buffer, most - taken.size());
      const ssize_t got = ::read(reader_.get(), buffer, wanted);
      if (got > 0)
        taken.append(buffer, static_cast<size_t>(got));
      else if (got < 0 && errno == EINTR)
        continue;
      else
        break;
    }
    reader_.reset();
    return taken;
  }

  void forwardInterruption(int kind) override { signalGroup(kind); }

  void endGroup() override { signalGroup(SIGTERM); }

  void killGroup() override { signalGroup(SIGKILL); }

  bool groupGone() override { return reap() && reapAdopted() && groupEmpty(); }

  Error exitStatus(const Error& fallback) override {
    if (!reap())
      return fallback;
    if (WIFSIGNALED(*status_))
      return "signal: " + signalText(WTERMSIG(*status_));
    if (WIFEXITED(*status_))
      return exitStatusError(WEXITSTATUS(*status_));
    return std::nullopt;
  }

 private:
  // Reaps the child when it has exited; never waits.
  bool reap() {
    if (status_)
      return true;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done != pid_)
      return false;
    status_ = status;
    return true;
  }

  // Members of the group that lost their parent come to the tool when it is
  // the system's first process (a container's entry point): they are
  // reaped here, or their exit would keep the group's number taken for
  // good.
  bool reapAdopted() {
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(-pid_, &status, WNOHANG)) > 0 || (done < 0 && errno == EINTR)) {
      if (done == pid_ && !status_)
        status_ = status;
    }
    return true;
  }

  // A group whose leader is still unreaped, or that still has members, can
  // be signalled without reaching anyone else. A stopped group would never
  // act on the signal: it is continued after it, as shells do.
  void signalGroup(int number) {
    if (status_ && groupEmpty())
      return;
    ::kill(-pid_, number);
    if (number != SIGCONT)
      ::kill(-pid_, SIGCONT);
  }

  // Once the leader has been reaped, the group's number stays taken exactly
  // as long as some member is left.
  bool groupEmpty() const { return ::kill(-pid_, 0) != 0 && errno == ESRCH; }

  PosixSystem& system_;
  pid_t pid_;
  FileDescriptor reader_;
  FileDescriptor exitWatch_;
  bool exitSeen_ = false;
  std::optional<int> status_;
};

// Children and sockets, watched by one ppoll with the tool's signals let in
// only there.
class PosixSystem : public SupervisorSystem {
 public:
  Started start(const std::vector<std::string>& fields) override;

  void watchSocket(SocketNumber socket, bool readable, bool writable) override {
    const short events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
    if (events == 0)
      sockets_.erase(static_cast<int>(socket));
    else
      sockets_[static_cast<int>(socket)] = events;
  }

  void holdSignals(bool held) override { ::holdSignals(held); }

  void wait(std::optional<Clock::time_point> until, WaitSink& sink) override;

  // Descriptors are all the set is bounded by.
  size_t capacity() const override { return SIZE_MAX; }

  std::optional<size_t> descriptorLimit() const override {
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
      return std::nullopt;
    return static_cast<size_t>(limit.rlim_cur);
  }

  size_t openDescriptors() const override {
    if (const std::optional<size_t> listed = listedDescriptors())
      return *listed;
    rlimit limit = {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return probedDescriptors(limit.rlim_cur);
  }

  void add(PosixChild* child) { children_.push_back(child); }
  void remove(PosixChild* child) { std::erase(children_, child); }

 private:
  void reapOrphans();

  // Stops every child's group, then the tool as the stop key would, and
  // continues the groups when the tool is continued.
  Clock::duration suspend() {
    const auto stopped = Clock::now();
    for (PosixChild* child : children_)
      ::kill(-child->pid(), SIGTSTP);
    suspendTool();
    for (PosixChild* child : children_)
      ::kill(-child->pid(), SIGCONT);
    return Clock::now() - stopped;
  }

  // The buffer pipes are read into, taken at the first read.
  bool haveBuffer() {
    if (!buffer_)
      buffer_.reset(new (std::nothrow) char[kChunk]);
    return buffer_ != nullptr;
  }

  std::vector<PosixChild*> children_;
  std::map<int, short> sockets_;
  std::unique_ptr<char[]> buffer_;
  // Asked once: a process that embeds the set without adopting orphans
  // reaps its own other children.
  const bool adoptsOrphans_ = adoptsOrphans();
};

PosixChild::PosixChild(PosixSystem& system, pid_t pid, int reader)
    : system_(system), pid_(pid), reader_(reader) {
  exitWatch_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  system_.add(this);
}

PosixChild::~PosixChild() {
  system_.remove(this);
  // Reaps a child whose watch ended without its exit (a leader that no
  // signal moves); the group was killed already.
  reap();
}

SupervisorSystem::Started PosixSystem::start(const std::vector<std::string>& fields) {
  ProgramOrError program = planLaunch(fields);
  if (program.error)
    return {nullptr, program.error};

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    const int number = errno;
    return {nullptr, startError(program.path, errorText(number)), isShortage(number)};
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

  SpawnSettings settings;
  if (int failed = settings.prepare(writer.get()))
    return {nullptr, startError(program.path, errorText(failed))};
  // The signals are held from before the child exists, so that its end can
  // never slip in between a look at it and the wait.
  ::holdSignals(true);
  pid_t pid = 0;
  // posix_spawn reports a failed exec itself, so the child's exit never has
  // to stand for it.
  int spawnError = ::posix_spawn(&pid, program.path.c_str(), settings.actions(),
                                 settings.attributes(), argv.data(), environ);
  writer.reset();
  if (spawnError != 0)
    return {nullptr, startError(program.path, errorText(spawnError)), isShortage(spawnError)};
  return {std::make_unique<PosixChild>(*this, pid, reader.release()), std::nullopt};
}

void PosixSystem::wait(std::optional<Clock::time_point> until, WaitSink& sink) {
  if (takeSuspendRequest()) {
    sink.paused(suspend());
    return;
  }
  // What each entry of `watched` stands for.
  struct Entry {
    PosixChild* child;  // null for a socket
    bool exit;
  };
  std::vector<pollfd> watched;
  std::vector<Entry> entries;
  for (PosixChild* child : children_) {
    if (child->reader() >= 0) {
      watched.push_back({child->reader(), POLLIN, 0});
      entries.push_back({child, false});
    }
    if (child->exitWatch() >= 0) {
      watched.push_back({child->exitWatch(), POLLIN, 0});
      entries.push_back({child, true});
    } else if (!child->exitSeen()) {
      const auto tick = Clock::now() + kExitTick;
      until = until ? std::min(*until, tick) : tick;
    }
  }
  for (const auto& [socket, events] : sockets_) {
    watched.push_back({socket, events, 0});
    entries.push_back({nullptr, false});
  }
  timespec wait = {};
  if (until) {
    const auto left = std::max(Clock::duration(0), *until - Clock::now());
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    wait = {static_cast<time_t>(nanoseconds / 1000000000),
            static_cast<long>(nanoseconds % 1000000000)};
  }
  const int ready = ::ppoll(watched.data(), watched.size(), until ? &wait : nullptr, waitMask());
  if (ready > 0) {
    for (size_t i = 0; i < watched.size(); ++i) {
      const short events = watched[i].revents;
      if (events == 0)
        continue;
      const Entry& entry = entries[i];
      if (entry.child == nullptr)
        sink.socketReady(watched[i].fd, (events & (POLLIN | POLLHUP)) != 0,
                         (events & POLLOUT) != 0, (events & (POLLERR | POLLNVAL)) != 0);
      else if (entry.exit)
        entry.child->lookForExit(sink);
      else if (haveBuffer())
        entry.child->readPipe({buffer_.get(), kChunk}, sink);
      else
        entry.child->failRead("out of memory", sink);
    }
  }
  const bool changed = takeChildChange();
  for (PosixChild* child : children_) {
    if (changed)
      child->lookForStop(sink);
    if (child->exitWatch() < 0)
      child->lookForExit(sink);
  }
  if (adoptsOrphans_)
    reapOrphans();
}

// The orphans of a group the set still watches are reaped with their group
// (PosixChild::groupGone); those of one it no longer watches, such as a
// server a start script left behind, are reaped here as they end, so that
// none lingers as a zombie while the run goes on. The look stops at a
// member's own exit, which its watch reaps.
void PosixSystem::reapOrphans() {
  while (true) {
    siginfo_t info = {};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
      return;
    const pid_t ended = info.si_pid;
    const auto isEnded = [ended](const PosixChild* child) { return child->pid() == ended; };
    if (std::ranges::any_of(children_, isEnded))
      return;
    ::waitpid(ended, nullptr, WNOHANG);
  }
}

}  // namespace

std::unique_ptr<SupervisorSystem> makeSupervisorSystem() {
  return std::make_unique<PosixSystem>();
}
