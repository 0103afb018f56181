#include "lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "paths.h"
#include "system.h"

namespace {

// The lock itself is an open file description lock on the file's first
// byte: it belongs to this tool's one open of the file, so the scripts it
// starts (which never get the descriptor) cannot keep it, and the system
// drops it with the descriptor. Such locks never tell who holds them, so
// the holder also takes a process lock on the second byte, which does.
constexpr off_t kLockByte = 0;
constexpr off_t kHolderByte = 1;

struct flock byteRange(short type, off_t start) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = 1;
  return range;
}

int control(int fd, int command, struct flock* range) {
  int result;
  while ((result = ::fcntl(fd, command, range)) != 0 && errno == EINTR) {
  }
  return result;
}

// The process that holds the lock file open at `fd`, as far as the system
// tells: 0 when it does not (the holder has not yet marked itself, or
// lives in another process namespace).
long long holderOf(int fd) {
  struct flock range = byteRange(F_WRLCK, kHolderByte);
  if (control(fd, F_GETLK, &range) != 0 || range.l_type == F_UNLCK || range.l_pid <= 0)
    return 0;
  return range.l_pid;
}

std::optional<std::string> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    return std::nullopt;
  return std::string(resolved);
}

}  // namespace

ModuleLock::~ModuleLock() {
  if (held())
    ::close(static_cast<int>(handle_));
}

LockFolderOrError prepareLockFolder() {
  const bool asRoot = ::geteuid() == 0;
  LockFolderOrError chosen = chooseLockFolder(asRoot, environmentVariable("XDG_RUNTIME_DIR"),
                                              environmentVariable(kLockFolderVariable));
  if (chosen.error)
    return chosen;
  const std::string& folder = chosen.folder;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return {"", "create " + folder + ": " + systemErrorText(errno)};
  if (Error refused = lockFolderRefusal(folder, trustSystem(baseDir), ::geteuid()))
    return {"", std::move(refused)};
  return chosen;
}

LockTry tryModuleLock(const std::string& lockFolder, const std::string& moduleFolder) {
  LockTry attempt;
  const std::optional<std::string> real = realPath(moduleFolder);
  if (!real) {
    attempt.error = "lock " + moduleFolder + ": " + systemErrorText(errno);
    return attempt;
  }
  const std::string path = joinPath({lockFolder, lockFileName(*real)});
  int fd;
  while ((fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) < 0 &&
         errno == EINTR) {
  }
  if (fd < 0) {
    attempt.error = "lock " + path + ": " + systemErrorText(errno);
    return attempt;
  }
  ModuleLock opened(fd);
  struct flock range = byteRange(F_WRLCK, kLockByte);
  if (control(fd, F_OFD_SETLK, &range) == 0) {
    struct flock holder = byteRange(F_WRLCK, kHolderByte);
    control(fd, F_SETLK, &holder);
    attempt.lock = std::move(opened);
    return attempt;
  }
  if (errno != EAGAIN && errno != EACCES) {
    attempt.error = "lock " + path + ": " + systemErrorText(errno);
    return attempt;
  }
  attempt.busy = true;
  attempt.holder = holderOf(fd);
  return attempt;
}
