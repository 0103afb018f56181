#include "trust.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>

namespace {

// The extended attribute that holds an access ACL, and its layout: a
// 4-byte version (2), then entries of a 2-byte tag, 2-byte permissions and
// 4-byte id, all little-endian.
constexpr char kAclAttribute[] = "system.posix_acl_access";
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kAclUser = 0x02, kAclGroupObject = 0x04, kAclGroup = 0x08, kAclMask = 0x10;
constexpr uint16_t kAclWrite = 02;

uint32_t littleEndian(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Applies the access ACL in `bytes` to `status`: the owning group's own
// entry within the mask becomes the group bits, and every named entry that
// may write within the mask is listed. False when the bytes make no ACL.
bool applyAcl(const std::string& bytes, FileStatus& status) {
  constexpr size_t kHeader = 4, kEntry = 8;
  if (bytes.size() < kHeader || (bytes.size() - kHeader) % kEntry != 0 ||
      littleEndian(bytes, 0, 4) != kAclVersion)
    return false;
  std::optional<unsigned> mask, groupObject;
  for (size_t at = kHeader; at < bytes.size(); at += kEntry) {
    const uint32_t tag = littleEndian(bytes, at, 2);
    const unsigned permissions = littleEndian(bytes, at + 2, 2) & 07;
    if (tag == kAclMask)
      mask = permissions;
    else if (tag == kAclGroupObject)
      groupObject = permissions;
    else if ((tag == kAclUser || tag == kAclGroup) && (permissions & kAclWrite) != 0)
      status.aclWriters.push_back({tag == kAclGroup, littleEndian(bytes, at + 4, 4)});
  }
  // Without a mask the ACL holds no more than the permission bits do.
  if (!mask) {
    status.aclWriters.clear();
    return true;
  }
  if ((*mask & kAclWrite) == 0)
    status.aclWriters.clear();
  if (groupObject)
    status.mode = (status.mode & ~070u) | ((*groupObject & *mask) << 3);
  return true;
}

// Reads an extended attribute by `read(buffer, size)` (size 0 asks for the
// length); nothing when there is none, the empty text when the file system
// keeps none, and an error number otherwise.
template <typename Read>
std::optional<std::string> attribute(Read read, int& failure) {
  failure = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size;
    while ((size = read(nullptr, 0)) < 0 && errno == EINTR) {
    }
    if (size < 0)
      break;
    std::string bytes(static_cast<size_t>(size), '\0');
    while ((size = read(bytes.data(), bytes.size())) < 0 && errno == EINTR) {
    }
    if (size >= 0) {
      bytes.resize(static_cast<size_t>(size));
      return bytes;
    }
    if (errno != ERANGE)
      break;
  }
  if (errno != ENODATA && errno != ENOTSUP)
    failure = errno;
  return std::nullopt;
}

// The status from `stat` with the ACL that `read` gives; nothing when the
// ACL cannot be read.
template <typename Read>
std::optional<FileStatus> withAcl(const struct stat& status, Read read) {
  FileStatus result{S_ISLNK(status.st_mode), S_ISDIR(status.st_mode),
                    static_cast<unsigned>(status.st_mode & 07777), status.st_uid, status.st_gid};
  if (result.isLink)
    return result;
  int failure = 0;
  const std::optional<std::string> acl = attribute(read, failure);
  if (failure != 0 || (acl && !applyAcl(*acl, result)))
    return std::nullopt;
  return result;
}

std::optional<FileStatus> entryStatus(const std::string& path) {
  struct stat status;
  int result;
  while ((result = ::lstat(path.c_str(), &status)) != 0 && errno == EINTR) {
  }
  if (result != 0)
    return std::nullopt;
  return withAcl(status, [&path](char* buffer, size_t size) {
    return ::lgetxattr(path.c_str(), kAclAttribute, buffer, size);
  });
}

std::optional<FileStatus> openStatus(int folder, struct stat& status) {
  if (::fstat(folder, &status) != 0)
    return std::nullopt;
  return withAcl(status, [folder](char* buffer, size_t size) {
    return ::fgetxattr(folder, kAclAttribute, buffer, size);
  });
}

int openFolder(int from, const char* name) {
  int folder;
  while ((folder = ::openat(from, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 &&
         errno == EINTR) {
  }
  return folder;
}

// The current folder, then ".." of each folder from the one below, read
// through descriptors, until ".." is the folder itself: "/".
std::optional<std::vector<FileStatus>> currentFolderStatuses() {
  constexpr size_t kMostLevels = 4096;
  std::vector<FileStatus> folders;
  int folder = openFolder(AT_FDCWD, ".");
  struct stat previous = {};
  while (folder >= 0 && folders.size() < kMostLevels) {
    struct stat status;
    std::optional<FileStatus> read = openStatus(folder, status);
    if (!read)
      break;
    if (!folders.empty() && status.st_dev == previous.st_dev && status.st_ino == previous.st_ino) {
      ::close(folder);
      return folders;
    }
    folders.push_back(std::move(*read));
    previous = status;
    const int above = openFolder(folder, "..");
    ::close(folder);
    folder = above;
  }
  if (folder >= 0)
    ::close(folder);
  return std::nullopt;
}

std::optional<std::string> resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    return std::nullopt;
  return resolved;
}

std::optional<std::string> currentFolderPath() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr)
    return std::nullopt;
  return buffer;
}

// Calls `use` with the account's entry, growing the buffer as the system
// asks; false when there is no such account or it cannot be read.
template <typename Entry, typename Lookup, typename Use>
bool withEntry(Lookup lookup, Use use) {
  std::string buffer(1024, '\0');
  for (;;) {
    Entry entry;
    Entry* found = nullptr;
    const int failed = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (failed == ERANGE && buffer.size() < (size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (failed != 0 || found == nullptr)
      return false;
    use(*found);
    return true;
  }
}

struct Account {
  std::string name;
  unsigned primaryGroup = 0;
};

std::optional<Account> account(unsigned user) {
  std::optional<Account> result;
  withEntry<passwd>(
      [user](passwd* entry, char* buffer, size_t size, passwd** found) {
        return ::getpwuid_r(user, entry, buffer, size, found);
      },
      [&](const passwd& entry) { result = Account{entry.pw_name, entry.pw_gid}; });
  return result;
}

// Every account whose primary group is `group`, by name; nothing when the
// accounts cannot be read to the end.
std::optional<std::vector<std::string>> primaryMembersOf(unsigned group) {
  std::vector<std::string> names;
  std::string buffer(4096, '\0');
  ::setpwent();
  int failed = 0;
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    failed = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (failed == ERANGE && buffer.size() < (size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (failed != 0 || found == nullptr)
      break;
    if (found->pw_gid == group)
      names.emplace_back(found->pw_name);
  }
  ::endpwent();
  if (failed != ENOENT)
    return std::nullopt;
  return names;
}

// The group's name and the names its entry lists; nothing for an unknown
// group.
std::optional<std::pair<std::string, std::vector<std::string>>> groupEntry(unsigned group) {
  std::optional<std::pair<std::string, std::vector<std::string>>> result;
  withEntry<struct group>(
      [group](struct group* entry, char* buffer, size_t size, struct group** found) {
        return ::getgrgid_r(group, entry, buffer, size, found);
      },
      [&](const struct group& entry) {
        std::vector<std::string> members;
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
          members.emplace_back(*member);
        result.emplace(entry.gr_name, std::move(members));
      });
  return result;
}

}  // namespace

bool runningAsRoot() { return ::geteuid() == 0; }

TrustSystem trustSystem(const std::string& toolFolder) {
  TrustSystem system;
  system.asRoot = runningAsRoot();
  system.toolFolder = toolFolder;
  system.status = entryStatus;
  system.resolved = resolvedPath;
  system.currentFolder = currentFolderPath;
  system.currentFolders = currentFolderStatuses;
  system.userName = [](unsigned user) -> std::optional<std::string> {
    std::optional<Account> found = account(user);
    if (!found)
      return std::nullopt;
    return found->name;
  };
  system.primaryGroup = [](unsigned user) -> std::optional<unsigned> {
    std::optional<Account> found = account(user);
    if (!found)
      return std::nullopt;
    return found->primaryGroup;
  };
  system.groupName = [](unsigned group) -> std::optional<std::string> {
    auto entry = groupEntry(group);
    if (!entry)
      return std::nullopt;
    return entry->first;
  };
  system.groupMembers = [](unsigned group) {
    auto entry = groupEntry(group);
    return entry ? entry->second : std::vector<std::string>{};
  };
  system.primaryMembers = primaryMembersOf;
  return system;
}
