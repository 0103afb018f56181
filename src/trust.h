#ifndef QLANE_TRUST_H_
#define QLANE_TRUST_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

// What the tool trusts before it starts a program as root. Whoever could
// change a script, its runner file or a folder above them could run any
// command as root through the tool, so as root each of them must be beyond
// the reach of anyone but root and, inside the tool's folder, the members
// of the tree's group (the group of "config"). A platform seam:
// trust-posix.cc reads the real system, trust-win32.cc turns the rule off.

// A named user or group that an entry's access ACL lets write, its mask
// applied.
struct AclWriter {
  bool isGroup = false;
  unsigned id = 0;
};

// The status of one file or folder, the entry itself (a link is not
// followed).
struct FileStatus {
  bool isLink = false;
  bool isFolder = false;
  // The permission bits with the set-id and sticky bits. With an access
  // ACL, the group bits are those of the owning group's own entry within
  // the mask, not the mask itself.
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned group = 0;
  std::vector<AclWriter> aclWriters = {};
};

// What the rule asks of the system. The real queries come from
// trustSystem(); tests hand in their own.
struct TrustSystem {
  // True when the tool runs with root's rights; the rule holds only then.
  bool asRoot = false;
  // The tool's folder, absolute and with its links resolved.
  std::string toolFolder;
  // The status of `path` itself; nothing when it cannot be read.
  std::function<std::optional<FileStatus>(const std::string& path)> status;
  // `path` (absolute) with every link in it resolved; nothing when that
  // fails.
  std::function<std::optional<std::string>(const std::string& path)> resolved;
  // The absolute path of the current folder; nothing when it is unknown.
  // It names the folder in messages; the rule judges currentFolders.
  std::function<std::optional<std::string>()> currentFolder;
  // The current folder and each folder above it up to "/", in that order,
  // each read from the folder itself as it is reached by ".." from the one
  // below, so that no path is looked up; nothing when one cannot be read.
  std::function<std::optional<std::vector<FileStatus>>()> currentFolders;
  // A user's name and primary group; nothing for an unknown user.
  std::function<std::optional<std::string>(unsigned user)> userName;
  std::function<std::optional<unsigned>(unsigned user)> primaryGroup;
  // A group's name (nothing when unknown) and the names its entry lists as
  // members.
  std::function<std::optional<std::string>(unsigned group)> groupName;
  std::function<std::vector<std::string>(unsigned group)> groupMembers;
  // The names of every account whose primary group is `group`; nothing when
  // the accounts cannot be listed.
  std::function<std::optional<std::vector<std::string>>(unsigned group)> primaryMembers;
};

// The first file or folder on a path that fails the rule, and why: the
// reason reads after the object's path ("is writable by every user (mode
// 0666)", "belongs to bob", "belongs to bob, who is neither root nor in the
// tree's group ops").
struct Distrust {
  std::string object;
  std::string reason;
};

// Checks `path` (absolute) as written and then with its links resolved: the
// object and every folder above it up to "/" must be
// - writable by no other user, unless a folder outside the tool's folder
//   is sticky and root's (/tmp);
// - if writable by its group: of group root, of the tree's group inside the
//   tool's folder, or of a group that holds the owner alone (the owner's
//   own group, by the name and as primary group, listing nobody else and
//   the primary group of no other account);
// - owned by root, or, inside the tool's folder, by a member of the tree's
//   group (listed in the group or having it as primary group);
// - writable through its ACL only by users and groups that pass as its
//   owner and its group would.
// A link's own permission bits mean nothing; its owner counts. When the
// path holds a link and fails, the failure of the resolved path is the one
// reported, since that names the object really reached. Nothing when the
// path passes or the rule is off (not root).
std::optional<Distrust> distrustOf(const std::string& path, const TrustSystem& system);

// Why a program must not be started as root from `script` through the
// runner defined in `runnerFile` (empty for a built-in runner): the current
// folder, when anyone but root (or, inside the tool's folder, the tree's
// group) may write it, since scripts may load files from it; then the
// runner file and the script by distrustOf. The error reads "refusing to
// run as root: OBJECT REASON", or for the current folder says why and what
// to do. Nothing when all pass or the rule is off.
Error launchRefusal(const std::string& script, const std::string& runnerFile,
                    const TrustSystem& system);

// Why a folder on PATH must not give root a program: "REASON" for the
// folder itself, "OBJECT REASON" for a folder above it or a link target.
// The folder itself may not be writable by others even when it is sticky.
// Nothing when it passes or the rule is off.
std::optional<std::string> searchFolderRefusal(const std::string& folder,
                                               const TrustSystem& system);

// Why the program file `program` (as a launch found it: absolute, or
// relative to the current folder) must not be started as root: the file
// and, when it is a link, the file it leads to, each with the folders above
// it, by distrustOf; for a missing file, the nearest folder above it that
// is present, and the start then fails as it would. "refusing to run as root: OBJECT REASON"; nothing when
// it passes or the rule is off.
Error programRefusal(const std::string& program, const TrustSystem& system);

// Why the settings of the module or application in `folder` must not be
// trusted as root: its "config.yml", or the folder itself when it holds
// none (whoever may write the folder could have put one there while it was
// read). "refusing to run as root: OBJECT REASON"; nothing when it passes
// or the rule is off.
Error settingsRefusal(const std::string& folder, const TrustSystem& system);

// The system's own answers, for the tool's folder `toolFolder`. On Windows
// the rule is off.
TrustSystem trustSystem(const std::string& toolFolder);

// launchRefusal and searchFolderRefusal against the real system, for the
// tool's folder baseDir.
Error refusedLaunch(const std::string& script, const std::string& runnerFile);
std::optional<std::string> refusedSearchFolder(const std::string& folder);
Error refusedProgram(const std::string& program);
Error refusedSettings(const std::string& folder);

// True when the tool runs with root's rights (effective user 0); never on
// Windows.
bool runningAsRoot();

#endif  // QLANE_TRUST_H_
