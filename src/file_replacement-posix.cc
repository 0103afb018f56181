#include "file_replacement.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "interrupt-posix.h"
#include "interrupt.h"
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

constexpr char kTemporaryPrefix[] = ".qlane-";
constexpr size_t kTemporaryDigits = 12;
constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz234567";

// A name no one is likely to have chosen, short enough that any folder can
// hold it whatever the length of the final name.
std::string temporaryName(unsigned attempt) {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits)
    bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(::getpid()) << 40) ^ attempt;
  std::string name = kTemporaryPrefix;
  for (size_t i = 0; i < kTemporaryDigits; ++i, bits >>= 5)
    name += kDigits[bits & 31];
  return name;
}

bool isTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix))
    return false;
  name.remove_prefix(sizeof kTemporaryPrefix - 1);
  return name.size() == kTemporaryDigits &&
         name.find_first_not_of(kDigits) == std::string_view::npos;
}

// The whole file, for the lock that tells a file being written from one
// whose writer was killed.
struct flock wholeFile(short type) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  return range;
}

// A new file this old whose writer holds no lock was left by a writer that
// was killed: between its creation and its lock nobody waits that long.
constexpr time_t kStaleAfterSeconds = 60;

// Removes the temporary files of this user in the folder that a killed
// writer left behind. Files of a writer still at work are locked.
void removeStaleFiles(int folder) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0)
    return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(entries)) {
    if (!isTemporaryName(entry->d_name))
      continue;
    const int fd = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat status;
    struct flock lock = wholeFile(F_WRLCK);
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        now - status.st_mtime >= kStaleAfterSeconds && ::fcntl(fd, F_OFD_GETLK, &lock) == 0 &&
        lock.l_type == F_UNLCK)
      ::unlinkat(folder, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(entries);
}

// While it lives, an interruption cannot end the tool with the new file
// left behind, and the writer asks pending() whether to stop. Where the
// tool counts interruptions (see InterruptHandlers), nothing is held: the
// run's own interruption, or a terminal's second hang-up, must not cost
// the record, and only a new Ctrl-C again (a hurried stop) stops the
// write. Elsewhere they are held back from this thread, and when it goes a
// held one takes its course: the system's default ends the tool.
class HeldInterruptions {
 public:
  HeldInterruptions() : counted_(interruptionsCounted()), hurriesBefore_(interruptionHurries()) {
    if (counted_)
      return;
    sigset_t held;
    sigemptyset(&held);
    for (int number : kInterruptions)
      sigaddset(&held, number);
    ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~HeldInterruptions() {
    if (!counted_)
      ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  HeldInterruptions(const HeldInterruptions&) = delete;
  HeldInterruptions& operator=(const HeldInterruptions&) = delete;

  // A request to stop the write arrived.
  bool pending() const {
    if (counted_)
      return interruptionHurries() > hurriesBefore_;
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
  const bool counted_;
  const int hurriesBefore_;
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

  // An error number, 0 on success. Where the file system allows, the file
  // has no name until it is written whole, so that a writer killed on the
  // way leaves nothing; elsewhere it gets a temporary name at once. Either
  // way it is locked while written. The mode is set after creation so that
  // the umask does not change it.
  int create(mode_t mode) {
    fd_ = retried([&] { return ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); });
    if (fd_ >= 0 && !canLinkLater()) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) {
      if (int number = createNamed())
        return number;
    }
    struct flock lock = wholeFile(F_WRLCK);
    if (retried([&] { return ::fcntl(fd_, F_OFD_SETLK, &lock); }) != 0)
      return errno;
    return retried([&] { return ::fchmod(fd_, mode); }) == 0 ? 0 : errno;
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

  // Writes what is buffered, flushes the file to the disk, gives a file
  // without a name its temporary name and closes it; an error number, 0 on
  // success, EINTR after an interruption.
  int finish() {
    if (!stopped())
      flush();
    if (!stopped() && retried([&] { return ::fsync(fd_); }) != 0)
      error_ = errno;
    if (!stopped() && name_.empty())
      error_ = linkNamed();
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
  // Whether the file without a name can be given one once written: by its
  // descriptor, which root may, or through /proc.
  bool canLinkLater() const {
    return ::geteuid() == 0 || ::access(descriptorPath().c_str(), F_OK) == 0;
  }

  std::string descriptorPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

  // Gives the file a temporary name through `make(name)`, false with errno
  // set when that fails; a name already taken is followed by another.
  template <typename Make>
  int takeTemporaryName(Make make) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      std::string name = temporaryName(attempt);
      if (make(name)) {
        name_ = std::move(name);
        return 0;
      }
      if (errno != EEXIST)
        return errno;
    }
    return EEXIST;
  }

  int createNamed() {
    return takeTemporaryName([&](const std::string& name) {
      fd_ = retried([&] {
        return ::openat(folder_, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      });
      return fd_ >= 0;
    });
  }

  // Links the file without a name into the folder under a temporary name,
  // for the rename. Linking by descriptor needs a privilege; without it the
  // descriptor's entry in /proc serves.
  int linkNamed() {
    const std::string byDescriptor = descriptorPath();
    return takeTemporaryName([&](const std::string& name) {
      int linked = retried([&] { return ::linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH); });
      if (linked != 0 && errno == ENOENT)
        linked = retried([&] {
          return ::linkat(AT_FDCWD, byDescriptor.c_str(), folder_, name.c_str(),
                          AT_SYMLINK_FOLLOW);
        });
      return linked == 0;
    });
  }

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

// Opens `path` one element at a time without following a link; the
// first element that is a link goes to `link`, as far as `path` names it.
int walkWithoutLinks(const std::string& path, std::string& link) {
  int folder = retried([&] {
    return ::open(path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  for (size_t start = 0; folder >= 0 && start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".")
      continue;
    const int next = retried([&] {
      return ::openat(folder, element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    const int number = errno;
    struct stat status;
    if (next < 0 && (number == ELOOP || number == ENOTDIR) &&
        ::fstatat(folder, element.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode))
      link = path.substr(0, end);
    ::close(folder);
    folder = next;
    errno = number;
  }
  return folder;
}

// Opens the folder `path` as root may write in it: no link on the way, since
// whoever may write a folder above could swap a folder for a link and send
// root's file elsewhere. `link` gets the link met, if any.
int openWithoutLinks(const std::string& path, std::string& link) {
  open_how how = {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const int folder = static_cast<int>(
      retried([&] { return ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how); }));
  // Without openat2 (an older kernel, a filter that forbids it), and to name
  // the link met, the walk.
  if (folder >= 0 || (errno != ELOOP && errno != ENOSYS && errno != EPERM))
    return folder;
  return walkWithoutLinks(path, link);
}

// Owns an open folder.
class Folder {
 public:
  explicit Folder(const std::string& path)
      : fd_(::geteuid() == 0 ? openWithoutLinks(path, link_) : retried([&] {
          return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        })) {}
  ~Folder() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }
  // The link on the way that kept root from opening the folder, if any.
  const std::string& link() const { return link_; }

 private:
  std::string link_;
  int fd_;
};

Error linkRefusal(const std::string& path, const std::string& link) {
  return "refusing to write " + path + " as root: " + link + " is a symbolic link";
}

// checkReplaceable on the name in the opened folder.
Error checkInFolder(int folder, const std::string& name, const std::string& path) {
  struct stat status;
  if (retried([&] { return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) != 0)
    return errno == ENOENT ? std::nullopt : Error(failure("replace", path, errno));
  return refusal(path, status);
}

}  // namespace

Error checkReplaceable(const std::string& path) {
  if (::geteuid() == 0) {
    const Folder folder(folderAndName(path).first);
    if (!folder.link().empty())
      return linkRefusal(path, folder.link());
  }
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
  if (!folder.link().empty())
    return linkRefusal(path, folder.link());
  if (folder.fd() < 0)
    return failure("create", path, errno);
  removeStaleFiles(folder.fd());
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
