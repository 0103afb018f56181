#include <set>

#include "paths.h"
#include "process.h"
#include "trust.h"

namespace {

// The rights, as Windows numbers them for files and folders, that let a
// principal change an object: its content (for a folder, adding an entry),
// its existence (deleting it, or for a folder an entry in it), its access
// list and its owner, and the generic rights that include them.
constexpr unsigned long kWriteDataOrAddFile = 0x2;
constexpr unsigned long kAppendDataOrAddFolder = 0x4;
constexpr unsigned long kDeleteChild = 0x40;
constexpr unsigned long kDelete = 0x10000;
constexpr unsigned long kWriteDac = 0x40000;
constexpr unsigned long kWriteOwner = 0x80000;
constexpr unsigned long kGenericAll = 0x10000000;
constexpr unsigned long kGenericWrite = 0x40000000;

constexpr unsigned long kChangeRights = kWriteDataOrAddFile | kAppendDataOrAddFolder |
                                        kDeleteChild | kDelete | kWriteDac | kWriteOwner |
                                        kGenericAll | kGenericWrite;

// Every Windows lets Authenticated Users add folders to the system drive's
// root, and a new entry there changes no path the tool uses: at a volume
// root only the other rights count.
constexpr unsigned long kRootChangeRights =
    kChangeRights & ~(kWriteDataOrAddFile | kAppendDataOrAddFolder);

bool isVolumeRoot(const std::string& path) { return folderPart(path) == path; }

// Who, other than SYSTEM, the Administrators and TrustedInstaller, could
// change the object; nothing when no one could.
std::optional<std::string> changer(const ObjectSecurity& security, bool volumeRoot) {
  if (!security.hasAccessList)
    return "Everyone";
  const unsigned long judged = volumeRoot ? kRootChangeRights : kChangeRights;
  // The owner may always rewrite the access list, unless an entry for the
  // owner's rights says what the owner may do instead.
  bool ownerRightsListed = false;
  for (const AccessEntry& entry : security.entries) {
    if (entry.kind == AccessEntry::Kind::kOwnerRights)
      ownerRightsListed = true;
  }
  if (!security.ownerTrusted && !ownerRightsListed)
    return security.owner;
  for (const AccessEntry& entry : security.entries) {
    if ((entry.rights & judged) == 0)
      continue;
    switch (entry.kind) {
      case AccessEntry::Kind::kTrusted:
      case AccessEntry::Kind::kNobody:
        break;
      case AccessEntry::Kind::kOwnerRights:
        if (!security.ownerTrusted)
          return security.owner;
        break;
      case AccessEntry::Kind::kOther:
        return entry.principal;
    }
  }
  return std::nullopt;
}

// Judges the object and every folder above it, stopping at a folder that
// passed before: the folders above it passed as well. `absent` is set when
// the object may be missing and is.
std::optional<Distrust> walkUp(const std::string& path, bool mayBeMissing,
                               const AccessSystem& system, std::set<std::string>& passed,
                               bool* absent) {
  std::string object = path;
  while (passed.count(object) == 0) {
    bool missing = false;
    const std::optional<ObjectSecurity> security = system.security(object, &missing);
    if (!security) {
      if (missing && mayBeMissing && object == path) {
        *absent = true;
        return std::nullopt;
      }
      return Distrust{object, "cannot be examined"};
    }
    const bool volumeRoot = isVolumeRoot(object);
    if (std::optional<std::string> principal = changer(*security, volumeRoot))
      return Distrust{object, "can be changed by " + *principal};
    passed.insert(object);
    if (volumeRoot)
      break;
    object = folderPart(object);
  }
  return std::nullopt;
}

std::optional<Distrust> judgeObject(const std::string& path, bool mayBeMissing,
                                    const AccessSystem& system, std::set<std::string>& passed) {
  bool absent = false;
  if (std::optional<Distrust> written = walkUp(path, mayBeMissing, system, passed, &absent))
    return written;
  if (absent)
    return std::nullopt;
  const std::optional<std::string> resolved = system.resolved(path);
  if (!resolved)
    return Distrust{path, "cannot be examined"};
  if (*resolved == path)
    return std::nullopt;
  return walkUp(*resolved, false, system, passed, &absent);
}

}  // namespace

std::optional<Distrust> elevatedDistrust(const std::vector<std::string>& objects,
                                         const std::vector<std::string>& optionalObjects,
                                         const AccessSystem& system) {
  if (!system.elevated)
    return std::nullopt;
  std::set<std::string> passed;
  for (const std::string& object : objects) {
    if (std::optional<Distrust> distrust = judgeObject(object, false, system, passed))
      return distrust;
  }
  for (const std::string& object : optionalObjects) {
    if (std::optional<Distrust> distrust = judgeObject(object, true, system, passed))
      return distrust;
  }
  return std::nullopt;
}

Error refusedElevatedLaunch(const std::string& script, const std::string& runnerFile,
                            const std::string& program) {
  const AccessSystem system = accessSystem();
  if (!system.elevated)
    return std::nullopt;
  std::vector<std::string> objects;
  if (!runnerFile.empty())
    objects.push_back(runnerFile);
  objects.push_back(script);
  // A program that cannot be found fails at its launch, with the lookup's
  // own message.
  const ProgramOrError found = findProgram(program);
  if (!found.error)
    objects.push_back(found.path);
  const std::string moduleFolder = folderPart(script);
  const std::vector<std::string> settings = {
      joinPath({moduleFolder, "config.yml"}),
      joinPath({folderPart(moduleFolder), "config.yml"}),
  };
  const std::optional<Distrust> distrust = elevatedDistrust(objects, settings, system);
  if (!distrust)
    return std::nullopt;
  return "refusing to run elevated: " + distrust->object + " " + distrust->reason;
}
