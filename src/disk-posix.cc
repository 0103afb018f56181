#include "disk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "paths.h"
#include "system.h"

namespace {

bool isFolderEntry(const std::string& folder, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN)
    return entry.d_type == DT_DIR;
  const std::string path = folder + "/" + entry.d_name;
  struct stat status;
  int result;
  while ((result = ::lstat(path.c_str(), &status)) != 0 && errno == EINTR) {
  }
  return result == 0 && S_ISDIR(status.st_mode);
}

// The status of `path`, links followed. A path holding a NUL byte names no
// file: the system would read it cut short and find some other file.
bool readStatus(const std::string& path, struct stat& status) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return false;
  int result;
  while ((result = ::stat(path.c_str(), &status)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

}  // namespace

FolderListing listFolder(const std::string& path) {
  FolderListing listing;
  DIR* folder;
  while ((folder = ::opendir(path.c_str())) == nullptr && errno == EINTR) {
  }
  if (folder == nullptr) {
    const int number = errno;
    listing.error = "open " + path + ": " + systemErrorText(number);
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      const int number = errno;
      if (number != 0) {
        listing.error = "readdir " + path + ": " + systemErrorText(number);
        listing.entries.clear();
      }
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    listing.entries.push_back({name, isFolderEntry(path, *entry)});
  }
  ::closedir(folder);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return listing;
}

PathKind pathKind(const std::string& path) {
  struct stat status;
  if (!readStatus(path, status))
    return PathKind::kMissing;
  return S_ISDIR(status.st_mode) ? PathKind::kFolder : PathKind::kOther;
}

bool isExecutableFile(const std::string& path) {
  struct stat status;
  return readStatus(path, status) && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

bool isSameFile(const std::string& first, const std::string& second) {
  struct stat firstStatus, secondStatus;
  return readStatus(first, firstStatus) && readStatus(second, secondStatus) &&
         firstStatus.st_dev == secondStatus.st_dev && firstStatus.st_ino == secondStatus.st_ino;
}

namespace {

// Reads the regular file open as `fd`, whose status gave `size` bytes.
// Those bytes are read straight into the result, and no further read looks
// for the end: in a large tree that read would cost as much as the status
// call. Files whose size the system does not know (those of /proc report 0)
// are read to their end, and fail once they pass `limit`. A file cut short
// while it is read gives what it still held.
std::optional<std::string> readOpenFile(int fd, size_t size, size_t limit) {
  constexpr size_t kBlock = 65536;
  const bool sizeKnown = size != 0;
  std::string content;
  for (;;) {
    const size_t wanted = sizeKnown ? size - content.size() : kBlock;
    if (wanted == 0)
      return content;
    const size_t start = content.size();
    content.resize(start + wanted);
    const ssize_t got = ::read(fd, content.data() + start, wanted);
    content.resize(start + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 || content.size() > limit)
      return std::nullopt;
    if (got == 0)
      return content;
  }
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path, size_t limit) {
  if (path.find('\0') != std::string::npos)
    return std::nullopt;
  // Opened without blocking and read only when it is a regular file: a
  // FIFO or a device in place of a settings file would otherwise hold the
  // tool forever. The open and one status call on it tell everything, so
  // that reading a large tree costs no more calls than it must.
  int fd;
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) < 0 && errno == EINTR) {
  }
  if (fd < 0)
    return std::nullopt;
  struct stat status;
  int statusResult;
  while ((statusResult = ::fstat(fd, &status)) != 0 && errno == EINTR) {
  }
  if (statusResult != 0 || !S_ISREG(status.st_mode) ||
      static_cast<uintmax_t>(status.st_size) > limit) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<std::string> content;
  try {
    content = readOpenFile(fd, static_cast<size_t>(status.st_size), limit);
  } catch (const std::bad_alloc&) {
    content.reset();
  }
  ::close(fd);
  return content;
}

bool makeFolder(const std::string& path, unsigned permissions) {
  return ::mkdir(path.c_str(), permissions) == 0;
}

std::optional<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/')
    return cleanPath(path);
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr)
    return std::nullopt;
  return cleanPath(std::string(buffer) + "/" + path);
}
