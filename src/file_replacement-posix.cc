#include "file_replacement.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "interrupt-posix.h"
#include "system.h"

namespace {

constexpr auto& kInterruptions = kInterruptionSignals;
constexpr size_t kBufferSize = 64 << 10;

std::string failure(std::string_view step, const std::string& path, int number) {
  return std::string(step) + " " + path + ": " + systemErrorText(number);
}

// Calls `call` again for as long as a signal interrupts it; its result.
template <typename Call>
auto retried(Call call) {
  decltype(call()) result;
  while ((result = call()) < 0 && errno == EINTR) {
  }
  return result;
}

std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode))
    return "a symbolic link";
  if (S_ISDIR(mode))
    return "a folder";
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISSOCK(mode))
    return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode))
    return "a device";
  return "not a regular file";
}

std::string userName(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

// The refusal for what `status` describes at `path`, or none.
Error refusal(const std::string& path, const struct stat& status) {
  if (!S_ISREG(status.st_mode))
    return "refusing to write " + path + ": it is " + kindOf(status.st_mode) +
           ", not a regular file";
  // Root replacing another user's file would hand that user's name to a
  // file of root's, or take theirs away.
  if (::geteuid() == 0 && status.st_uid != 0)
    return "refusing to write " + path + " as root: it belongs to " + userName(status.st_uid);
  return std::nullopt;
}

// `path` cut into its folder and its last element; the element is empty
// when `path` ends with a slash.
std::pair<std::string, std::string> folderAndName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A name no one is likely to have chosen, short enough that any folder can
// hold it whatever the length of the final name.
std::string temporaryName(unsigned attempt) {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz234567";
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits)
    bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(::getpid()) << 40) ^ attempt;
  std::string name = ".qlane-";
  for (int i = 0; i < 12; ++i, bits >>= 5)
    name += kDigits[bits & 31];
  return name;
}

// While it lives, the interruptions are held back from this thread, so that
// one arriving while the file is written cannot end the tool with the new
// file left behind; the writer asks pending() and cleans up first. When it
// goes, a held interruption takes its course: the system's default ends the
// tool, a handler of the tool counts it.
class HeldInterruptions {
 public:
  HeldInterruptions() {
    sigset_t held;
    sigemptyset(&held);
    for (int number : kInterruptions)
      sigaddset(&held, number);
    ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~HeldInterruptions() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  HeldInterruptions(const HeldInterruptions&) = delete;
  HeldInterruptions& operator=(const HeldInterruptions&) = delete;

  // An interruption arrived that would not be ignored.
  bool pending() const {
    sigset_t waiting;
    if (::sigpending(&waiting) != 0)
      return false;
    for (int number : kInterruptions) {
      struct sigaction action;
      if (sigismember(&waiting, number) == 1 && !sigismember(&saved_, number) &&
          ::sigaction(number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
        return true;
    }
    return false;
  }

 private:
  sigset_t saved_;
};

// The new file: created in the opened folder, written through a buffer and
// removed when it goes, unless it took the final name.
class NewFile : public ContentSink {
 public:
  NewFile(int folder, const HeldInterruptions& interruptions)
      : folder_(folder), interruptions_(interruptions) {}
  ~NewFile() {
    if (fd_ >= 0)
      ::close(fd_);
    if (!name_.empty())
      ::unlinkat(folder_, name_.c_str(), 0);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // An error number, 0 on success. The mode is set after creation so that
  // the umask does not change it.
  int create(mode_t mode) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      std::string name = temporaryName(attempt);
      fd_ = retried([&] {
        return ::openat(folder_, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      });
      if (fd_ >= 0) {
        name_ = std::move(name);
        return retried([&] { return ::fchmod(fd_, mode); }) == 0 ? 0 : errno;
      }
      if (errno != EEXIST)
        return errno;
    }
    return EEXIST;
  }

  void write(std::string_view bytes) override {
    while (!bytes.empty() && !stopped()) {
      const size_t taken = std::min(bytes.size(), kBufferSize - buffer_.size());
      buffer_.append(bytes.substr(0, taken));
      bytes.remove_prefix(taken);
      if (buffer_.size() == kBufferSize)
        flush();
    }
  }

  bool stopped() const override { return error_ != 0 || interrupted_; }

  // Writes what is buffered, flushes the file to the disk and closes it;
  // an error number, 0 on success, EINTR after an interruption.
  int finish() {
    if (!stopped())
      flush();
    if (!stopped() && retried([&] { return ::fsync(fd_); }) != 0)
      error_ = errno;
    if (::close(fd_) != 0 && error_ == 0 && errno != EINTR)
      error_ = errno;
    fd_ = -1;
    return interrupted_ ? EINTR : error_;
  }

  // Gives the new file the final name; it is no longer removed.
  int rename(const std::string& finalName) {
    if (retried([&] { return ::renameat(folder_, name_.c_str(), folder_, finalName.c_str()); }))
      return errno;
    name_.clear();
    return 0;
  }

 private:
  void flush() {
    interrupted_ = interruptions_.pending();
    std::string_view rest = buffer_;
    while (!rest.empty() && !interrupted_) {
      const ssize_t written = retried([&] { return ::write(fd_, rest.data(), rest.size()); });
      if (written < 0) {
        error_ = errno;
        return;
      }
      rest.remove_prefix(static_cast<size_t>(written));
    }
    buffer_.clear();
  }

  int folder_;
  const HeldInterruptions& interruptions_;
  int fd_ = -1;
  std::string name_;
  std::string buffer_;
  int error_ = 0;
  bool interrupted_ = false;
};

// Owns an open folder.
class Folder {
 public:
  explicit Folder(const std::string& path)
      : fd_(retried([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); })) {}
  ~Folder() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// checkReplaceable on the name in the opened folder.
Error checkInFolder(int folder, const std::string& name, const std::string& path) {
  struct stat status;
  if (retried([&] { return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) != 0)
    return errno == ENOENT ? std::nullopt : Error(failure("replace", path, errno));
  return refusal(path, status);
}

}  // namespace

Error checkReplaceable(const std::string& path) {
  struct stat status;
  if (retried([&] { return ::lstat(path.c_str(), &status); }) != 0)
    return std::nullopt;
  return refusal(path, status);
}

Error replaceFile(const std::string& path, FileAccess access,
                  const std::function<void(ContentSink&)>& fill) {
  const auto [folderPath, name] = folderAndName(path);
  if (name.empty())
    return failure("create", path, EISDIR);
  Folder folder(folderPath);
  if (folder.fd() < 0)
    return failure("create", path, errno);
  HeldInterruptions interruptions;
  NewFile file(folder.fd(), interruptions);
  if (int number = file.create(access == FileAccess::kOwnerOnly ? 0600 : 0644))
    return failure("create", path, number);
  fill(file);
  if (int number = file.finish())
    return number == EINTR ? "write " + path + ": interrupted" : failure("write", path, number);
  if (Error refused = checkInFolder(folder.fd(), name, path))
    return refused;
  if (int number = file.rename(name))
    return failure("replace", path, number);
  // The new name is in the folder's own data, which a crash could lose
  // unless it reaches the disk too. Some file systems cannot flush a folder.
  if (retried([&] { return ::fsync(folder.fd()); }) != 0 && errno != EINVAL && errno != ENOTSUP)
    return failure("replace", path, errno);
  return std::nullopt;
}
