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
  struct stat status;
  return ::lstat((folder + "/" + entry.d_name).c_str(), &status) == 0 &&
         S_ISDIR(status.st_mode);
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
    content.emplace();
    char buffer[65536];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR)
        continue;
      // A file that grows past the limit while it is read counts as too
      // large as well.
      if (got < 0 || content->size() + static_cast<size_t>(got) > limit) {
        content.reset();
        break;
      }
      if (got == 0)
        break;
      content->append(buffer, static_cast<size_t>(got));
    }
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
