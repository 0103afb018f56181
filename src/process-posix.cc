#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "ascii.h"
#include "disk.h"
#include "system.h"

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
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The child's side of the launch: standard input from the null device, both
// output streams on the pipe, and no other descriptor of the tool's. The tool
// ignores SIGPIPE for its own console writes; the child gets the default
// back, along with an empty signal mask.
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
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actionsReady_ = false;
  bool attributesReady_ = false;
};

// Outputs beyond this size are kept in memory that asks for huge pages:
// faulting in a hundred megabytes 4 KiB at a time can cost several times
// what reading them from the pipe does.
constexpr size_t kLargeOutput = 1 << 20;
// The first block taken for a large output. Memory that is reserved but
// never written costs nothing, and copying is what growing costs.
constexpr size_t kFirstLargeBlock = 128 << 20;

void adviseHugePages(std::string& text) {
  const auto start = reinterpret_cast<uintptr_t>(text.data()) & ~uintptr_t{4095};
  ::madvise(reinterpret_cast<void*>(start), text.capacity(), MADV_HUGEPAGE);
}

// Grows `output` so that `more` bytes fit, taking large blocks fresh and
// advising them before anything touches them. Throws std::bad_alloc when
// not even the bytes needed can be had.
void makeRoom(std::string& output, size_t more) {
  const size_t needed = output.size() + more;
  if (needed <= output.capacity() || needed < kLargeOutput)
    return;
  // Where the system does not overcommit, or the address space is limited,
  // ask for less before giving up: growing by a quarter still keeps the
  // copying linear, while growing by exactly what is needed would copy the
  // whole output for every chunk read.
  const size_t wishes[] = {std::max({needed, 2 * output.capacity(), kFirstLargeBlock}),
                           needed + needed / 4, needed};
  std::string bigger;
  for (size_t wish : wishes) {
    try {
      bigger.reserve(wish);
      break;
    } catch (const std::bad_alloc&) {
      if (wish == needed)
        throw;
    }
  }
  adviseHugePages(bigger);
  bigger.append(output);
  output.swap(bigger);
}

// What came through the pipe, and why reading stopped early when it did.
struct Capture {
  std::string output;
  Error error;
};

// Reads the pipe until every writer has closed it. An output that does not
// fit in memory is dropped whole: keeping part of it would need memory too.
Capture readToEnd(int fd) {
  constexpr size_t kChunk = 1 << 20;
  Capture capture;
  try {
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
      ssize_t got = ::read(fd, buffer.get(), kChunk);
      if (got < 0) {
        const int number = errno;
        if (number == EINTR)
          continue;
        capture.error = "read: " + errorText(number);
        return capture;
      }
      if (got == 0)
        return capture;
      makeRoom(capture.output, static_cast<size_t>(got));
      capture.output.append(buffer.get(), static_cast<size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    // Nothing here may allocate: the short message fits inside the string.
    std::string().swap(capture.output);
    capture.error = "out of memory";
    return capture;
  }
}

// A parent that ignores SIGCHLD hands that on to the tool, and the system
// then reaps children by itself and leaves no exit status to read.
void keepExitStatuses() {
  struct sigaction current;
  if (::sigaction(SIGCHLD, nullptr, &current) != 0)
    return;
  if (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0)
    ::signal(SIGCHLD, SIG_DFL);
}

// The child's outcome; an exit status that cannot be read is a failure too.
Error waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    const int number = errno;
    if (number != EINTR)
      return "wait: " + errorText(number);
  }
  if (WIFSIGNALED(status))
    return "signal: " + signalText(WTERMSIG(status));
  if (WIFEXITED(status))
    return exitStatusError(WEXITSTATUS(status));
  return std::nullopt;
}

bool holdsNul(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    if (field.find('\0') != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

Outcome launchProcess(const std::vector<std::string>& fields) {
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
  pid_t pid = 0;
  // posix_spawn reports a failed exec itself, so the child's exit never has
  // to stand for it.
  int spawnError = ::posix_spawn(&pid, program.path.c_str(), settings.actions(),
                                 settings.attributes(), argv.data(), environ);
  writer.reset();
  if (spawnError != 0)
    return {"", startError(program.path, errorText(spawnError))};

  // The read end goes before the wait: a child still writing then fails
  // instead of blocking the tool for good.
  Capture capture = readToEnd(reader.get());
  reader.reset();
  Error exited = waitForExit(pid);
  return {std::move(capture.output), capture.error ? std::move(capture.error) : std::move(exited)};
}
