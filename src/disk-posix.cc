#include "disk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <climits>

#include "paths.h"

namespace {

bool isFolderEntry(const std::string& folder, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN)
    return entry.d_type == DT_DIR;
  struct stat status;
  return ::lstat((folder + "/" + entry.d_name).c_str(), &status) == 0 &&
         S_ISDIR(status.st_mode);
}

}  // namespace

FolderListing listFolder(const std::string& path) {
  FolderListing listing;
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) {
    listing.error = "open " + path + ": " + std::strerror(errno);
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      if (errno != 0) {
        listing.error = "readdir " + path + ": " + std::strerror(errno);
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
  // A NUL byte would cut the path short and name some other file.
  struct stat status;
  if (path.empty() || path.find('\0') != std::string::npos ||
      ::stat(path.c_str(), &status) != 0)
    return PathKind::kMissing;
  return S_ISDIR(status.st_mode) ? PathKind::kFolder : PathKind::kOther;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  // Opened without blocking and read only when it is a regular file: a
  // FIFO or a device in place of a settings file would otherwise hold the
  // tool forever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0)
      break;
    content.append(buffer, static_cast<size_t>(got));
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
