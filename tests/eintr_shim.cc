// Preloaded into the tool by the end-to-end tests: the first open, status
// call, read and flush to the disk of each file whose path holds one of the texts listed in
// QLANE_EINTR_PATHS (separated by ":"; a file made without a name is
// "O_TMPFILE") fails with EINTR, as a signal
// arriving at that moment would make it fail. Each failure made is noted as
// "CALL PATH" on a line of the file QLANE_EINTR_LOG names, when it is set.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

std::mutex guard;
std::string* listed = nullptr;
std::string* logPath = nullptr;
std::set<std::string>* failed = nullptr;
std::map<int, std::string>* watchedFds = nullptr;

// Taken before main: children of the tool run without the shim.
__attribute__((constructor)) void takeSettings() {
  const char* paths = getenv("QLANE_EINTR_PATHS");
  const char* log = getenv("QLANE_EINTR_LOG");
  listed = new std::string(paths != nullptr ? paths : "");
  logPath = new std::string(log != nullptr ? log : "");
  failed = new std::set<std::string>;
  watchedFds = new std::map<int, std::string>;
  unsetenv("LD_PRELOAD");
}

bool isListed(const char* path) {
  if (listed == nullptr || path == nullptr)
    return false;
  size_t start = 0;
  while (start <= listed->size()) {
    size_t end = listed->find(':', start);
    if (end == std::string::npos)
      end = listed->size();
    const std::string text = listed->substr(start, end - start);
    if (!text.empty() && strstr(path, text.c_str()) != nullptr)
      return true;
    start = end + 1;
  }
  return false;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void note(const std::string& line) {
  if (logPath->empty())
    return;
  const int fd = next<int (*)(const char*, int, ...)>("open")(
      logPath->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) < 0) {
  }
  ::close(fd);
}

// True the first time `call` meets a listed path.
bool failFirst(const char* call, const char* path) {
  if (!isListed(path))
    return false;
  std::lock_guard<std::mutex> lock(guard);
  const std::string line = std::string(call) + " " + path;
  if (!failed->insert(line).second)
    return false;
  note(line);
  return true;
}

// The first call for a listed path fails; the file opened by a later one is
// watched for its read and its flush.
template <typename Open>
int openOnce(const char* call, const char* path, Open open) {
  if (failFirst(call, path)) {
    errno = EINTR;
    return -1;
  }
  const int fd = open();
  if (fd >= 0 && isListed(path)) {
    std::lock_guard<std::mutex> lock(guard);
    (*watchedFds)[fd] = path;
  }
  return fd;
}

}  // namespace

// The mode comes only with the flags that create a file.
#define QLANE_SHIM_MODE(flags)                 \
  mode_t mode = 0;                             \
  if ((flags) & (O_CREAT | O_TMPFILE)) {       \
    va_list arguments;                         \
    va_start(arguments, flags);                \
    mode = va_arg(arguments, mode_t);          \
    va_end(arguments);                         \
  }

extern "C" int open(const char* path, int flags, ...) {
  QLANE_SHIM_MODE(flags)
  return openOnce("open", path, [&] {
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
  });
}

// The new file of a replacement is made in its opened folder, under a name
// or, made without one, known as "O_TMPFILE".
extern "C" int openat(int folder, const char* path, int flags, ...) {
  QLANE_SHIM_MODE(flags)
  const char* shown = (flags & O_TMPFILE) == O_TMPFILE ? "O_TMPFILE" : path;
  return openOnce("openat", shown, [&] {
    return next<int (*)(int, const char*, int, ...)>("openat")(folder, path, flags, mode);
  });
}

extern "C" int fsync(int fd) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(guard);
    auto watched = watchedFds != nullptr ? watchedFds->find(fd) : watchedFds->end();
    if (watchedFds != nullptr && watched != watchedFds->end())
      path = watched->second;
  }
  if (!path.empty() && failFirst("fsync", path.c_str())) {
    errno = EINTR;
    return -1;
  }
  return next<int (*)(int)>("fsync")(fd);
}

extern "C" int stat(const char* path, struct stat* status) {
  if (failFirst("stat", path)) {
    errno = EINTR;
    return -1;
  }
  return next<int (*)(const char*, struct stat*)>("stat")(path, status);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  {
    std::lock_guard<std::mutex> lock(guard);
    auto watched = watchedFds != nullptr ? watchedFds->find(fd) : watchedFds->end();
    if (watchedFds != nullptr && watched != watchedFds->end()) {
      note("read " + watched->second);
      watchedFds->erase(watched);
      errno = EINTR;
      return -1;
    }
  }
  return next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
}
