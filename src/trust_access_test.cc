/*
 * Runs elevatedDistrust against a file tree held in memory, so the rule can be tested without real
 * access lists. A table row changes a tree in which everything is administered, and the tree then
 * answers the security and link queries through an AccessSystem. The judged objects are the runner
 * file, the script and the program, in that order, then the module's settings as an optional
 * object. The first refusal is compared as one string, so a row fixes both the object blamed and
 * the reason. The same tree must pass when the system is not elevated.
 */
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "paths.h"
#include "trust.h"

namespace {

// Access masks as Windows stores them.
constexpr unsigned long kFullControl = 0x1f01ff;
// Holds 0x2, 0x4 and 0x10000 of the rights that count as change, but neither 0x40 nor 0x40000.
constexpr unsigned long kModify = 0x1301bf;
// Shares no bit with the change rights, so an entry with this mask never causes a refusal.
constexpr unsigned long kReadAndExecute = 0x1200a9;
// Counts on an ordinary folder but is masked out at a volume root.
constexpr unsigned long kAddFolder = 0x4;
// Counts at a volume root too, unlike the right to add a folder.
constexpr unsigned long kDeleteChild = 0x40;
constexpr unsigned long kWriteDac = 0x40000;
// Does not contain 0x2 or 0x4, so a refusal for it shows that the generic bit is tested in its own
// right.
constexpr unsigned long kGenericWrite = 0x40000000;

// The volume root the paths hang from: the system drive's on Windows.
const std::string kRoot = joinPath({"a", "b"})[1] == '\\' ? "C:\\" : "/";

std::string at(std::initializer_list<std::string_view> parts) {
  std::string path = kRoot;
  for (std::string_view part : parts)
    path = joinPath({path, part});
  return path;
}

AccessEntry entry(std::string principal, AccessEntry::Kind kind, unsigned long rights) {
  return {std::move(principal), kind, rights};
}

AccessEntry trusted(const std::string& principal, unsigned long rights = kFullControl) {
  return entry(principal, AccessEntry::Kind::kTrusted, rights);
}

// The principal's text is what the refusal prints after "can be changed by".
AccessEntry other(const std::string& principal, unsigned long rights) {
  return entry(principal, AccessEntry::Kind::kOther, rights);
}

// What a package install gets: the Administrators own it, SYSTEM and the
// Administrators have full control, users may read and run.
ObjectSecurity administered() {
  // With a trusted owner the owner's name reaches no message, and none of these entries makes
  // changer return a principal.
  return {"", true, true,
          {trusted("NT AUTHORITY\\SYSTEM"), trusted("BUILTIN\\Administrators"),
           other("BUILTIN\\Users", kReadAndExecute)}};
}

// Without extra entries this is refused for the owner alone. An owner rights entry in `extra`
// lifts that, and its own mask then decides.
ObjectSecurity ownedBy(const std::string& owner, std::vector<AccessEntry> extra = {}) {
  ObjectSecurity security = administered();
  security.owner = owner;
  security.ownerTrusted = false;
  security.entries.insert(security.entries.end(), extra.begin(), extra.end());
  return security;
}

// The administered entries come first and all pass, so the principal named is the first offending
// one in `extra`.
ObjectSecurity granting(std::vector<AccessEntry> extra) {
  ObjectSecurity security = administered();
  security.entries.insert(security.entries.end(), extra.begin(), extra.end());
  return security;
}

// These constants are built by at(), which reads kRoot, so they must stay below it: initialization
// within a file follows the order of definition.
const std::string kTools = at({"Tools"});
const std::string kModule = at({"Tools", "qlane", "config", "shop", "web"});
const std::string kScript = at({"Tools", "qlane", "config", "shop", "web", "check.bat"});
const std::string kRunnerFile = at({"Tools", "qlane", "runners", "pwsh.yml"});
const std::string kProgram = at({"Windows", "System32", "cmd.exe"});
const std::string kModuleSettings = joinPath({kModule, "config.yml"});
// Not among the judged objects; it is reached only when a row links the script to it.
const std::string kAliceScript = at({"Users", "alice", "check.bat"});

// A tree where every file and folder on the paths above is administered;
// each case changes a few of them.
struct Tree {
  std::map<std::string, ObjectSecurity> objects;
  // Takes precedence over `objects`: a path listed here exists but yields no status.
  std::set<std::string> unreadable;
  // Maps a whole path to its target. The match is exact, so a link set on a folder does not
  // redirect the paths below it.
  std::map<std::string, std::string> links;

  Tree() {
    for (const std::string& path : {kScript, kRunnerFile, kProgram, kModuleSettings,
                                    kAliceScript}) {
      // Folders shared by several paths are simply set again; the walk ends at the root, which is
      // its own folder part.
      for (std::string object = path;; object = folderPart(object)) {
        objects[object] = administered();
        if (folderPart(object) == object)
          break;
      }
    }
  }

  AccessSystem system(bool elevated) const {
    AccessSystem system;
    system.elevated = elevated;
    // The callbacks hold a pointer to this tree, so it must outlive the returned system, and later
    // changes to it show through.
    system.security = [this](const std::string& path,
                             bool* missing) -> std::optional<ObjectSecurity> {
      // Missing and unreadable must stay distinct: erased settings pass as absent, while
      // unreadable settings are refused. An erased script is refused either way, since it is not
      // optional.
      const auto found = objects.find(path);
      *missing = found == objects.end() && unreadable.count(path) == 0;
      if (found == objects.end() || unreadable.count(path) != 0)
        return std::nullopt;
      return found->second;
    };
    system.resolved = [this](const std::string& path) -> std::optional<std::string> {
      const auto found = links.find(path);
      return found == links.end() ? path : found->second;
    };
    return system;
  }
};

// The rule for an elevated run, as one table: each row changes the
// administered tree and says what is refused, if anything.
TEST(ElevatedTrustTest, DecidesEachLaunchByTheAccessLists) {
  struct Case {
    const char* name;
    std::function<void(Tree&)> change;
    std::optional<std::string> refused;  // "OBJECT REASON"
  };
  const Case cases[] = {
      {"an administered tree", [](Tree&) {}, std::nullopt},
      {"a folder made at the volume root, open to every signed-in user",
       [](Tree& tree) {
         tree.objects[kTools] = granting({other("NT AUTHORITY\\Authenticated Users", kModify)});
       },
       kTools + " can be changed by NT AUTHORITY\\Authenticated Users"},
      {"users may add folders to the volume root",
       [](Tree& tree) {
         // 0x4 is removed from the rights judged at a volume root, which leaves nothing to refuse.
         tree.objects[kRoot] =
             granting({other("NT AUTHORITY\\Authenticated Users", kAddFolder)});
       },
       std::nullopt},
      {"users may add folders to the module's folder",
       [](Tree& tree) {
         // The same 0x4 as at the volume root, but here the full set of change rights applies.
         tree.objects[kModule] = granting({other("BUILTIN\\Users", kAddFolder)});
       },
       kModule + " can be changed by BUILTIN\\Users"},
      {"users may delete entries of the volume root",
       [](Tree& tree) { tree.objects[kRoot] = granting({other("BUILTIN\\Users", kDeleteChild)}); },
       kRoot + " can be changed by BUILTIN\\Users"},
      {"a script a user owns, who may rewrite its access list",
       [](Tree& tree) { tree.objects[kScript] = ownedBy("PC\\alice"); },
       kScript + " can be changed by PC\\alice"},
      {"a user's script whose owner rights allow reading only",
       [](Tree& tree) {
         // The entry stops the refusal for mere ownership, and 0x1200a9 then holds no change
         // right, so the script passes.
         tree.objects[kScript] =
             ownedBy("PC\\alice", {entry("OWNER RIGHTS", AccessEntry::Kind::kOwnerRights,
                                         kReadAndExecute)});
       },
       std::nullopt},
      {"owner rights that allow writing, for a user",
       [](Tree& tree) {
         tree.objects[kScript] = ownedBy(
             "PC\\alice", {entry("OWNER RIGHTS", AccessEntry::Kind::kOwnerRights, kModify)});
       },
       kScript + " can be changed by PC\\alice"},
      {"owner rights that allow writing, for the Administrators",
       [](Tree& tree) {
         // The same mask is harmless here because the rights go to an owner who is trusted.
         tree.objects[kScript] =
             granting({entry("OWNER RIGHTS", AccessEntry::Kind::kOwnerRights, kModify)});
       },
       std::nullopt},
      {"a null access list on the module's folder",
       [](Tree& tree) { tree.objects[kModule].hasAccessList = false; },
       kModule + " can be changed by Everyone"},
      {"generic write on the runner file",
       [](Tree& tree) {
         tree.objects[kRunnerFile] = granting({other("BUILTIN\\Users", kGenericWrite)});
       },
       kRunnerFile + " can be changed by BUILTIN\\Users"},
      {"the right to change the program's access list",
       [](Tree& tree) {
         tree.objects[kProgram] = granting({other("PC\\operators", kWriteDac)});
       },
       kProgram + " can be changed by PC\\operators"},
      {"everyone may read and run",
       [](Tree& tree) {
         tree.objects[kScript] = granting({other("Everyone", kReadAndExecute)});
       },
       std::nullopt},
      {"CREATOR OWNER, which no process holds",
       [](Tree& tree) {
         // Full control is ignored for this kind of entry, whatever its mask.
         tree.objects[kModule] =
             granting({entry("CREATOR OWNER", AccessEntry::Kind::kNobody, kFullControl)});
       },
       std::nullopt},
      {"no settings file", [](Tree& tree) { tree.objects.erase(kModuleSettings); },
       std::nullopt},
      {"a settings file users may write",
       [](Tree& tree) {
         // Being optional excuses only absence; settings that are present are judged like the
         // script.
         tree.objects[kModuleSettings] = granting({other("BUILTIN\\Users", kModify)});
       },
       kModuleSettings + " can be changed by BUILTIN\\Users"},
      {"a settings file whose access list cannot be read",
       [](Tree& tree) { tree.unreadable.insert(kModuleSettings); },
       kModuleSettings + " cannot be examined"},
      {"a missing script", [](Tree& tree) { tree.objects.erase(kScript); },
       kScript + " cannot be examined"},
      {"a script that links to a user's file",
       [](Tree& tree) {
         // The path as written passes, so the refusal can come only from the second walk, over the
         // resolved path.
         tree.links[kScript] = kAliceScript;
         // The target file stays administered, which shows that the folders above a link's target
         // are judged as well.
         tree.objects[at({"Users", "alice"})] = ownedBy("PC\\alice");
       },
       at({"Users", "alice"}) + " can be changed by PC\\alice"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // A new tree for every row keeps one row's change from reaching the next.
    Tree tree;
    row.change(tree);
    const std::optional<Distrust> distrust =
        elevatedDistrust({kRunnerFile, kScript, kProgram}, {kModuleSettings}, tree.system(true));
    EXPECT_EQ(distrust ? std::optional(distrust->object + " " + distrust->reason) : std::nullopt,
              row.refused);
    // Not elevated, nothing is judged.
    EXPECT_FALSE(
        elevatedDistrust({kRunnerFile, kScript, kProgram}, {kModuleSettings}, tree.system(false)));
  }
}

}  // namespace
