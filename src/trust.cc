#include "trust.h"

#include <algorithm>
#include <cstdio>

#include "config.h"
#include "paths.h"

namespace {

constexpr unsigned kRoot = 0;
constexpr unsigned kOthersWrite = 02;
constexpr unsigned kGroupWrite = 020;
constexpr unsigned kSticky = 01000;

std::string modeText(unsigned mode) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04o", mode & 07777);
  return buffer;
}

std::string userText(unsigned user, const TrustSystem& system) {
  return system.userName(user).value_or("user " + std::to_string(user));
}

std::string groupText(unsigned group, const TrustSystem& system) {
  return system.groupName(group).value_or(std::to_string(group));
}

bool isInside(const std::string& object, const std::string& toolFolder) {
  if (toolFolder.empty())
    return false;
  if (toolFolder == "/" || object == toolFolder)
    return true;
  return object.size() > toolFolder.size() && object.starts_with(toolFolder) &&
         object[toolFolder.size()] == '/';
}

bool isMember(unsigned user, unsigned group, const TrustSystem& system) {
  if (system.primaryGroup(user) == group)
    return true;
  const std::optional<std::string> name = system.userName(user);
  if (!name)
    return false;
  const std::vector<std::string> members = system.groupMembers(group);
  return std::find(members.begin(), members.end(), *name) != members.end();
}

// The owner's own group: named after the owner, the owner's primary group,
// listing nobody else and no other account's primary group. When the
// accounts cannot all be listed, nobody can tell, and the group is not
// trusted.
bool holdsOwnerAlone(unsigned group, unsigned owner, const TrustSystem& system) {
  const std::optional<std::string> name = system.userName(owner);
  if (!name || system.groupName(group) != name || system.primaryGroup(owner) != group)
    return false;
  auto isOwner = [&](const std::string& member) { return member == *name; };
  const std::vector<std::string> members = system.groupMembers(group);
  if (!std::all_of(members.begin(), members.end(), isOwner))
    return false;
  const std::optional<std::vector<std::string>> primary = system.primaryMembers(group);
  return primary && std::all_of(primary->begin(), primary->end(), isOwner);
}

// What the rule asks of one file or folder.
struct Judgement {
  std::optional<unsigned> treeGroup;
  // Whether the object itself, when a sticky folder of root's, may be
  // writable by every user as /tmp is (entries there can be replaced by
  // their owners alone). Folders above it always may, outside the tool's
  // folder.
  bool objectMayBeSticky = true;
};

// Root, or inside the tool's folder a member of the tree's group.
bool trustedUser(unsigned user, bool inside, const Judgement& judgement,
                 const TrustSystem& system) {
  return user == kRoot ||
         (inside && judgement.treeGroup && isMember(user, *judgement.treeGroup, system));
}

// Root's group, inside the tool's folder the tree's group, or the owner's
// own group.
bool trustedGroup(unsigned group, unsigned owner, bool inside, const Judgement& judgement,
                  const TrustSystem& system) {
  return group == kRoot || (inside && judgement.treeGroup == group) ||
         holdsOwnerAlone(group, owner, system);
}

// The first named user or group that the ACL lets write and the rule does
// not trust, as the message names it.
std::optional<std::string> untrustedAclWriter(const FileStatus& status, bool inside,
                                              const Judgement& judgement,
                                              const TrustSystem& system) {
  for (const AclWriter& writer : status.aclWriters) {
    if (writer.isGroup && !trustedGroup(writer.id, status.owner, inside, judgement, system))
      return "group " + groupText(writer.id, system);
    if (!writer.isGroup && !trustedUser(writer.id, inside, judgement, system))
      return userText(writer.id, system);
  }
  return std::nullopt;
}

// `isObject` tells the object itself from a folder above it.
std::optional<std::string> judge(const std::string& object, const FileStatus& status,
                                 const Judgement& judgement, const TrustSystem& system,
                                 bool isObject) {
  const bool inside = isInside(object, system.toolFolder);
  // Inside the tool's folder a folder open to all is refused even when
  // sticky: anyone could drop files there, or hard links to root's own.
  const bool stickyPasses = status.isFolder && (status.mode & kSticky) != 0 &&
                            status.owner == kRoot && !inside &&
                            (judgement.objectMayBeSticky || !isObject);
  if (!status.isLink && (status.mode & kOthersWrite) != 0 && !stickyPasses)
    return "is writable by every user (mode " + modeText(status.mode) + ")";
  // The account lookups come last: they read the user and group files.
  if (!trustedUser(status.owner, inside, judgement, system)) {
    std::string reason = "belongs to " + userText(status.owner, system);
    if (inside && judgement.treeGroup)
      reason += ", who is neither root nor in the tree's group " +
                groupText(*judgement.treeGroup, system);
    return reason;
  }
  if (status.isLink)
    return std::nullopt;
  if ((status.mode & kGroupWrite) != 0 &&
      !trustedGroup(status.group, status.owner, inside, judgement, system))
    return "is writable by group " + groupText(status.group, system) + " (mode " +
           modeText(status.mode) + ")";
  if (std::optional<std::string> writer = untrustedAclWriter(status, inside, judgement, system))
    return "has an ACL that grants write to " + *writer;
  return std::nullopt;
}

// The object and every folder above it, each judged by its own status.
// `sawLink` tells whether any of them is a link.
std::optional<Distrust> walkUp(const std::string& path, const Judgement& judgement,
                               const TrustSystem& system, bool* sawLink = nullptr) {
  std::string object = path;
  for (bool isObject = true;; isObject = false) {
    const std::optional<FileStatus> status = system.status(object);
    if (!status)
      return Distrust{object, "cannot be examined"};
    if (sawLink != nullptr && status->isLink)
      *sawLink = true;
    if (std::optional<std::string> reason = judge(object, *status, judgement, system, isObject))
      return Distrust{object, std::move(*reason)};
    if (object == "/")
      return std::nullopt;
    object = folderPart(object);
  }
}

// The group of "config" in the tool's folder, links followed.
std::optional<unsigned> treeGroupOf(const TrustSystem& system) {
  const std::optional<std::string> config =
      system.resolved(joinPath({system.toolFolder, "config"}));
  if (!config)
    return std::nullopt;
  const std::optional<FileStatus> status = system.status(*config);
  if (!status)
    return std::nullopt;
  return status->group;
}

std::optional<Distrust> distrustFor(const std::string& path, const Judgement& judgement,
                                    const TrustSystem& system) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    const std::optional<std::string> current = system.currentFolder();
    if (!current)
      return Distrust{path, "cannot be examined"};
    absolute = joinPath({*current, path});
  }
  bool sawLink = false;
  std::optional<Distrust> written = walkUp(absolute, judgement, system, &sawLink);
  // Every element was seen as itself: the path holds no link to resolve.
  if (!written && !sawLink)
    return std::nullopt;
  // A failure met through a link is told of the object really reached,
  // which names whoever may change it.
  const std::optional<std::string> resolved = system.resolved(absolute);
  if (!resolved)
    return written ? written : Distrust{absolute, "cannot be examined"};
  if (*resolved == absolute)
    return written;
  if (std::optional<Distrust> real = walkUp(*resolved, judgement, system))
    return real;
  return written;
}

Error refusal(const Distrust& distrust) {
  return "refusing to run as root: " + distrust.object + " " + distrust.reason;
}

// Scripts run in the current folder, and a script may load files from it
// (Python looks there for its modules first), so it must be as safe as the
// scripts themselves; the sticky exception does not hold for it. It is
// judged as the folder it is, and so is each folder above it: its path is
// only its name in the message, since a path read now may lead elsewhere
// a moment later.
Error currentFolderRefusal(const Judgement& judgement, const TrustSystem& system) {
  constexpr std::string_view kWhatToDo =
      "; start qlane from a folder that only root can write, such as /";
  const std::optional<std::string> current = system.currentFolder();
  const std::optional<std::vector<FileStatus>> folders = system.currentFolders();
  if (!current || !folders || folders->empty())
    return "refusing to run as root: the current folder cannot be examined, and scripts may "
           "load files from it" +
           std::string(kWhatToDo);
  Judgement strict = judgement;
  strict.objectMayBeSticky = false;
  std::string name = *current;
  for (size_t level = 0; level < folders->size(); ++level) {
    const bool isCurrent = level == 0;
    if (std::optional<std::string> reason =
            judge(name, (*folders)[level], strict, system, isCurrent)) {
      const std::string start = "refusing to run as root in " + *current + ": ";
      if (isCurrent)
        return start + "the current folder " + *reason + ", and scripts may load files from it" +
               std::string(kWhatToDo);
      return start + name + " above the current folder " + *reason +
             ", and scripts may load files from the current folder" + std::string(kWhatToDo);
    }
    name = folderPart(name);
  }
  return std::nullopt;
}

Error refusalOf(const std::string& path, const TrustSystem& system) {
  if (!system.asRoot)
    return std::nullopt;
  if (std::optional<Distrust> distrust = distrustFor(path, {treeGroupOf(system)}, system))
    return refusal(*distrust);
  return std::nullopt;
}

// `path`, or when it is missing the nearest folder above it that is
// present: what may appear there is up to whoever may write that folder.
std::string nearestPresent(std::string path, const TrustSystem& system) {
  while (path != "/" && path != "." && !system.status(path))
    path = folderPart(path);
  return path;
}

}  // namespace

std::optional<Distrust> distrustOf(const std::string& path, const TrustSystem& system) {
  if (!system.asRoot)
    return std::nullopt;
  return distrustFor(path, {treeGroupOf(system)}, system);
}

Error launchRefusal(const std::string& script, const std::string& runnerFile,
                    const TrustSystem& system) {
  if (!system.asRoot)
    return std::nullopt;
  const Judgement judgement = {treeGroupOf(system)};
  if (Error refused = currentFolderRefusal(judgement, system))
    return refused;
  if (!runnerFile.empty()) {
    if (std::optional<Distrust> distrust = distrustFor(runnerFile, judgement, system))
      return refusal(*distrust);
  }
  if (std::optional<Distrust> distrust = distrustFor(script, judgement, system))
    return refusal(*distrust);
  return std::nullopt;
}

std::optional<std::string> searchFolderRefusal(const std::string& folder,
                                               const TrustSystem& system) {
  if (!system.asRoot)
    return std::nullopt;
  std::optional<Distrust> distrust = distrustFor(folder, {treeGroupOf(system), false}, system);
  if (!distrust)
    return std::nullopt;
  if (distrust->object == folder)
    return distrust->reason;
  return distrust->object + " " + distrust->reason;
}

Error programRefusal(const std::string& program, const TrustSystem& system) {
  if (!system.asRoot)
    return std::nullopt;
  return refusalOf(nearestPresent(program, system), system);
}

Error settingsRefusal(const std::string& folder, const TrustSystem& system) {
  if (!system.asRoot)
    return std::nullopt;
  return refusalOf(nearestPresent(joinPath({folder, "config.yml"}), system), system);
}

Error refusedLaunch(const std::string& script, const std::string& runnerFile) {
  return launchRefusal(script, runnerFile, trustSystem(baseDir));
}

std::optional<std::string> refusedSearchFolder(const std::string& folder) {
  return searchFolderRefusal(folder, trustSystem(baseDir));
}

Error refusedProgram(const std::string& program) {
  return programRefusal(program, trustSystem(baseDir));
}

Error refusedSettings(const std::string& folder) {
  return settingsRefusal(folder, trustSystem(baseDir));
}
