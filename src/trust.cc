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
// and listing nobody else. Who else has it as primary group could only be
// learnt by reading every account; the name and the primary group make it
// the group the system created for that user alone.
bool holdsOwnerAlone(unsigned group, unsigned owner, const TrustSystem& system) {
  const std::optional<std::string> name = system.userName(owner);
  if (!name || system.groupName(group) != name || system.primaryGroup(owner) != group)
    return false;
  const std::vector<std::string> members = system.groupMembers(group);
  return std::all_of(members.begin(), members.end(),
                     [&](const std::string& member) { return member == *name; });
}

// What the rule asks of one file or folder.
struct Judgement {
  std::optional<unsigned> treeGroup;
  // Whether a sticky folder of root's may be writable by every user, as
  // /tmp is: entries there can be replaced by their owners alone.
  bool stickyPasses = true;
};

std::optional<std::string> judge(const std::string& object, const FileStatus& status,
                                 const Judgement& judgement, const TrustSystem& system) {
  const bool inside = isInside(object, system.toolFolder);
  const bool sticky = status.isFolder && (status.mode & kSticky) != 0 && status.owner == kRoot;
  if (!status.isLink && (status.mode & kOthersWrite) != 0 &&
      !(sticky && judgement.stickyPasses))
    return "is writable by every user (mode " + modeText(status.mode) + ")";
  // The account lookups come last: they read the user and group files.
  if (status.owner != kRoot &&
      !(inside && judgement.treeGroup && isMember(status.owner, *judgement.treeGroup, system))) {
    std::string reason = "belongs to " + userText(status.owner, system);
    if (inside && judgement.treeGroup)
      reason += ", who is neither root nor in the tree's group " +
                groupText(*judgement.treeGroup, system);
    return reason;
  }
  if (!status.isLink && (status.mode & kGroupWrite) != 0 && status.group != kRoot &&
      !(inside && judgement.treeGroup == status.group) &&
      !holdsOwnerAlone(status.group, status.owner, system))
    return "is writable by group " + groupText(status.group, system) + " (mode " +
           modeText(status.mode) + ")";
  return std::nullopt;
}

// The object and every folder above it, each judged by its own status.
// `sawLink` tells whether any of them is a link.
std::optional<Distrust> walkUp(const std::string& path, const Judgement& judgement,
                               const TrustSystem& system, bool* sawLink = nullptr) {
  std::string object = path;
  for (;;) {
    const std::optional<FileStatus> status = system.status(object);
    if (!status)
      return Distrust{object, "cannot be examined"};
    if (sawLink != nullptr && status->isLink)
      *sawLink = true;
    if (std::optional<std::string> reason = judge(object, *status, judgement, system))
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
  if (std::optional<Distrust> written = walkUp(absolute, judgement, system, &sawLink))
    return written;
  // Every element was seen as itself: the path holds no link to resolve.
  if (!sawLink)
    return std::nullopt;
  const std::optional<std::string> resolved = system.resolved(absolute);
  if (!resolved)
    return Distrust{absolute, "cannot be examined"};
  if (*resolved == absolute)
    return std::nullopt;
  return walkUp(*resolved, judgement, system);
}

Error refusal(const Distrust& distrust) {
  return "refusing to run as root: " + distrust.object + " " + distrust.reason;
}

// Scripts run in the current folder, and a script may load files from it
// (Python looks there for its modules first), so it must be as safe as the
// scripts themselves; the sticky exception does not hold there.
Error currentFolderRefusal(const Judgement& judgement, const TrustSystem& system) {
  constexpr std::string_view kWhatToDo =
      ", and scripts may load files from it; start qlane from a folder that only root can "
      "write, such as /";
  const std::optional<std::string> current = system.currentFolder();
  const std::optional<FileStatus> status = current ? system.status(*current) : std::nullopt;
  if (!status)
    return "refusing to run as root: the current folder cannot be examined" +
           std::string(kWhatToDo);
  Judgement strict = judgement;
  strict.stickyPasses = false;
  if (std::optional<std::string> reason = judge(*current, *status, strict, system))
    return "refusing to run as root in " + *current + ": the current folder " + *reason +
           std::string(kWhatToDo);
  return std::nullopt;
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
  std::optional<Distrust> distrust = distrustOf(folder, system);
  if (!distrust)
    return std::nullopt;
  if (distrust->object == folder)
    return distrust->reason;
  return distrust->object + " " + distrust->reason;
}

Error refusedLaunch(const std::string& script, const std::string& runnerFile) {
  return launchRefusal(script, runnerFile, trustSystem(baseDir));
}

std::optional<std::string> refusedSearchFolder(const std::string& folder) {
  return searchFolderRefusal(folder, trustSystem(baseDir));
}
