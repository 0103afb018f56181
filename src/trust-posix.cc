#include "trust.h"

#include <errno.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<FileStatus> entryStatus(const std::string& path) {
  struct stat status;
  int result;
  while ((result = ::lstat(path.c_str(), &status)) != 0 && errno == EINTR) {
  }
  if (result != 0)
    return std::nullopt;
  return FileStatus{S_ISLNK(status.st_mode), S_ISDIR(status.st_mode),
                    static_cast<unsigned>(status.st_mode & 07777), status.st_uid, status.st_gid};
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
  return system;
}

// Linux has no elevation: root is judged by the rule above.
AccessSystem accessSystem() { return {}; }
