/*
 * Checks the rule that decides whether a tool run as root may use its scripts, runner files,
 * settings, programs and current folder. A map from absolute path to entry takes the place of the
 * disk, and fakeSystem() wraps it in the callbacks through which a TrustSystem answers about
 * statuses, links, accounts and groups. A table row pairs a tree, often a base tree with one entry
 * changed, with the exact refusal, or with std::nullopt where nothing is refused. The callbacks
 * refer to the map they were given, so it has to outlive the system.
 */
#include "trust.h"

#include <functional>
#include <map>

#include <gtest/gtest.h>

namespace {

// A file system of a few entries, with a few users and groups: enough for
// the trust rule to be decided without touching the real one.
struct FakeEntry {
  FileStatus status;
  // Put in place of the whole path up to the link, not joined to the link's folder, so a relative
  // one would match no entry.
  std::string target;  // a link's target, absolute
};

// Alice's and bob's own groups have the same numbers as the users, so kAlice and kBob serve both
// as owner and as group.
constexpr unsigned kRoot = 0, kAlice = 1000, kBob = 1001;
// Alice is a member of both groups, bob of staff alone.
constexpr unsigned kOps = 500, kStaff = 50;

// The values fill FileStatus by position: link flag, folder flag, mode, owner, group. The mode
// keeps the bits above 0777, so 01777 is a sticky folder and 02775 a setgid one.
FakeEntry folder(unsigned mode, unsigned owner = kRoot, unsigned group = kRoot) {
  return {{false, true, mode, owner, group}, ""};
}
FakeEntry file(unsigned mode, unsigned owner = kRoot, unsigned group = kRoot) {
  return {{false, false, mode, owner, group}, ""};
}
// A link's own mode is 0777, as Linux reports it. Judged by that mode it would count as writable
// by every user, yet the package's runner link has to be accepted.
FakeEntry link(const std::string& target, unsigned owner = kRoot) {
  return {{true, false, 0777, owner, owner}, target};
}

// Takes the entry by value, so a row can wrap file() in place. The writer's first value tells a
// group (true) from a user (false); the second is its number.
FakeEntry withAcl(FakeEntry entry, AclWriter writer) {
  entry.status.aclWriters.push_back(writer);
  return entry;
}

using Entries = std::map<std::string, FakeEntry>;

// The package's layout: everything root's, the runner folder a link into /etc.
Entries packageDefaults() {
  // The entries under /home/bob matter to no launch from this layout until a row links to them or
  // starts there.
  return {{"/", folder(0755)},
          {"/opt", folder(0755)},
          {"/opt/qlane", folder(0755)},
          {"/opt/qlane/config", folder(0750)},
          {"/opt/qlane/config/shop", folder(0755)},
          {"/opt/qlane/config/shop/web", folder(0755)},
          {"/opt/qlane/config/shop/web/stop.sh", file(0755)},
          {"/opt/qlane/runners", link("/etc/qlane/runners")},
          {"/etc", folder(0755)},
          {"/etc/qlane", folder(0755)},
          {"/etc/qlane/runners", folder(0755)},
          {"/etc/qlane/runners/shell.yml", file(0644)},
          {"/root", folder(0700)},
          {"/tmp", folder(01777)},
          {"/home", folder(0755)},
          {"/home/bob", folder(0755, kBob, kBob)},
          {"/home/bob/bin", folder(0755, kBob, kBob)},
          {"/home/bob/evil.sh", file(0755, kBob, kBob)}};
}

// The README's recipe: config/ and below of group ops, group-writable and
// setgid, files made by members with umask 002.
Entries groupTree() {
  // /opt/qlane stays root:root, so the "tree's group ops" that the rows expect cannot come from
  // the tool folder itself. stop.sh stays root's 0755 until a row replaces it.
  Entries entries = packageDefaults();
  entries["/opt/qlane/config"] = folder(02775, kRoot, kOps);
  entries["/opt/qlane/config/shop"] = folder(02775, kRoot, kOps);
  entries["/opt/qlane/config/shop/web"] = folder(02775, kAlice, kOps);
  return entries;
}

// The callbacks hold `entries` by reference: the map must outlive the returned system, and a
// temporary would leave them dangling. `current` is captured by copy.
TrustSystem fakeSystem(const Entries& entries, const std::string& toolFolder,
                       const std::string& current) {
  TrustSystem system;
  system.asRoot = true;
  system.toolFolder = toolFolder;
  // Replaces the first link on the path by its target until none is left;
  // with `keepLast`, a link at the very end stays.
  auto resolve = [&entries](const std::string& path, bool keepLast) -> std::optional<std::string> {
    // "/opt/qlane/runners/shell.yml" meets the link at `end` 18 and becomes
    // "/etc/qlane/runners/shell.yml". The scan then starts again from the front, since a target
    // may itself lead through links.
    std::string resolved = path;
    // The bound ends a cycle of links: after 40 replacements the path counts as missing.
    for (int hops = 0; hops < 40; ++hops) {
      bool replaced = false;
      for (size_t end = 1; end <= resolved.size() && !replaced; ++end) {
        // Only a prefix that stops before a slash or at the end of the path can name an entry;
        // "/opt/ql" is never looked up on the way to "/opt/qlane".
        if (end != resolved.size() && resolved[end] != '/')
          continue;
        if (keepLast && end == resolved.size())
          break;
        auto found = entries.find(resolved.substr(0, end));
        if (found != entries.end() && found->second.status.isLink) {
          resolved = found->second.target + resolved.substr(end);
          replaced = true;
        }
      }
      // Only the final path must be in the map; a missing parent goes unnoticed.
      if (!replaced)
        return entries.count(resolved) ? std::optional(resolved) : std::nullopt;
    }
    return std::nullopt;
  };
  system.status = [&entries, resolve](const std::string& path) -> std::optional<FileStatus> {
    // Links among the folders are followed but one at the end is not, as with lstat, so the caller
    // sees the link's own flag and owner.
    const std::optional<std::string> entry = resolve(path, true);
    if (!entry)
      return std::nullopt;
    return entries.at(*entry).status;
  };
  // Follows a link at the end too, as realpath does; a dangling link or a missing path gives no
  // value.
  system.resolved = [resolve](const std::string& path) { return resolve(path, false); };
  system.currentFolder = [current]() { return std::optional(current); };
  system.currentFolders = [current, resolve, &entries]() {
    std::vector<FileStatus> folders;
    // Goes from the current folder up to "/", both included: "/home/bob", "/home", "/". The
    // minimum length of 1 keeps the slash, for rfind gives 0 in "/home", and an empty name would
    // be found in no map.
    for (std::string name = current;; name = name.substr(0, std::max<size_t>(1, name.rfind('/')))) {
      const std::optional<std::string> entry = resolve(name, false);
      // One missing folder voids the whole list instead of shortening it, so a partial list cannot
      // pass for the full way up.
      if (!entry)
        return std::optional<std::vector<FileStatus>>();
      folders.push_back(entries.at(*entry).status);
      if (name == "/")
        return std::optional(folders);
    }
  };
  // Static, so that the lambdas below can use both maps without a capture and after this function
  // has returned. A user's pair holds the name and the number of the primary group.
  static const std::map<unsigned, std::pair<std::string, unsigned>> users = {
      {kRoot, {"root", kRoot}}, {kAlice, {"alice", kAlice}}, {kBob, {"bob", kBob}}};
  // The lists hold only the members named by the group itself. Alice's own group has an empty one;
  // she appears in it through primaryMembers.
  static const std::map<unsigned, std::pair<std::string, std::vector<std::string>>> groups = {
      {kRoot, {"root", {}}},
      {kOps, {"ops", {"alice"}}},
      {kStaff, {"staff", {"alice", "bob"}}},
      {kAlice, {"alice", {}}},
      {kBob, {"bob", {}}}};
  // A number without an account gives no value; the rows with 4242 then expect "user 4242" in the
  // message.
  system.userName = [](unsigned user) -> std::optional<std::string> {
    auto found = users.find(user);
    return found == users.end() ? std::nullopt : std::optional(found->second.first);
  };
  system.primaryGroup = [](unsigned user) -> std::optional<unsigned> {
    auto found = users.find(user);
    return found == users.end() ? std::nullopt : std::optional(found->second.second);
  };
  system.groupName = [](unsigned group) -> std::optional<std::string> {
    auto found = groups.find(group);
    return found == groups.end() ? std::nullopt : std::optional(found->second.first);
  };
  // An unknown group gives an empty list, just as a known one without listed members does.
  system.groupMembers = [](unsigned group) {
    auto found = groups.find(group);
    return found == groups.end() ? std::vector<std::string>{} : found->second.second;
  };
  // Finds the users whose primary group this is: kAlice gives "alice" alone, kOps an empty list.
  // An empty list differs from no value, which a row below uses for accounts that cannot be
  // listed.
  system.primaryMembers = [](unsigned group) {
    std::vector<std::string> names;
    for (const auto& [user, account] : users) {
      if (account.second == group)
        names.push_back(account.first);
    }
    return std::optional(names);
  };
  return system;
}

// A row goes through launchRefusal() unless it brings its own `decide`. The text is compared
// whole, so the path, the reason and the mode's digits are all checked.
TEST(TrustTest, DecidesEachLaunchAsRoot) {
  const std::string script = "/opt/qlane/config/shop/web/stop.sh";
  const std::string runner = "/opt/qlane/runners/shell.yml";
  const std::string refusing = "refusing to run as root: ";
  // Rows fill the members by position, so one that sets `decide` or `adjust` has to spell out the
  // members before it, and a new member belongs at the end.
  struct Case {
    std::string name;
    Entries entries;
    Error expected;
    std::string scriptPath = "/opt/qlane/config/shop/web/stop.sh";
    std::string toolFolder = "/opt/qlane";
    // /root is root's with mode 0700 in the trees below, so the current folder causes no refusal
    // unless a row picks another.
    std::string current = "/root";
    bool asRoot = true;
    // What is decided, when not the launch of `scriptPath`.
    std::function<Error(const TrustSystem&)> decide = {};
    // Changes the system for the row: what the accounts or the current
    // folder really are.
    std::function<void(TrustSystem&)> adjust = {};
  };
  // Takes the map by value, so the shared base trees stay as they are. The assignment adds a path
  // as well as replacing one.
  auto with = [](Entries entries, const std::string& path, const FakeEntry& entry) {
    entries[path] = entry;
    return entries;
  };
  const Entries package = packageDefaults();
  const Entries group = groupTree();
  // The tool folder lies below root's sticky /tmp, and the row that uses it expects no refusal.
  // Other rows refuse the same mode 1777 inside the tree, for the current folder and for a PATH
  // folder.
  Entries tmpTree = {{"/", folder(0755)},
                     {"/root", folder(0700)},
                     {"/tmp", folder(01777)},
                     {"/tmp/qlane-test-x", folder(0700)},
                     {"/tmp/qlane-test-x/config", folder(0755)},
                     {"/tmp/qlane-test-x/config/a/m/start.sh", file(0755)},
                     {"/tmp/qlane-test-x/config/a/m", folder(0755)},
                     {"/tmp/qlane-test-x/config/a", folder(0755)},
                     {"/tmp/qlane-test-x/runners", folder(0755)},
                     {"/tmp/qlane-test-x/runners/shell.yml", file(0644)}};
  Entries programs = package;
  programs["/usr"] = folder(0755);
  programs["/usr/bin"] = folder(0755);
  // A link, so the row that accepts sh also covers a program whose target is root's.
  programs["/usr/bin/sh"] = link("/usr/bin/dash");
  programs["/usr/bin/dash"] = file(0755);
  programs["/home/bob/venv"] = folder(0755, kBob, kBob);
  programs["/home/bob/venv/bin"] = folder(0755, kBob, kBob);
  programs["/home/bob/venv/bin/python"] = file(0755, kBob, kBob);
  // Everything from /home/alice down is alice's and in her group. The expected refusal names
  // /home/alice, which lies above the tool folder, and not the entries inside the tree.
  Entries home = {{"/", folder(0755)},
                  {"/root", folder(0700)},
                  {"/home", folder(0755)},
                  {"/home/alice", folder(0755, kAlice, kAlice)},
                  {"/home/alice/qlane", folder(0755, kAlice, kAlice)},
                  {"/home/alice/qlane/config", folder(0755, kAlice, kAlice)},
                  {"/home/alice/qlane/runners", folder(0755, kAlice, kAlice)},
                  {"/home/alice/qlane/runners/shell.yml", file(0644, kAlice, kAlice)},
                  {"/home/alice/qlane/config/a", folder(0755, kAlice, kAlice)},
                  {"/home/alice/qlane/config/a/m", folder(0755, kAlice, kAlice)},
                  {"/home/alice/qlane/config/a/m/start.sh", file(0755, kAlice, kAlice)}};
  // In the rows built on `group`, alice counts as a member of ops and bob does not. Her 0664 file
  // of group alice is accepted, as primaryMembers finds her alone there, while the same mode with
  // group staff, which also holds bob, is refused. Where a path leads through a link, the refusal
  // names the place it leads to: /etc/qlane/runners/shell.yml, not the name under /opt.
  const Case cases[] = {
      {"package defaults", package, std::nullopt},
      {"recipe file root:ops 664", with(group, script, file(0664, kRoot, kOps)), std::nullopt},
      {"recipe file alice:ops 664", with(group, script, file(0664, kAlice, kOps)), std::nullopt},
      {"alice's own group, alice alone in it", with(group, script, file(0664, kAlice, kAlice)),
       std::nullopt},
      {"/tmp test tree", tmpTree, std::nullopt, "/tmp/qlane-test-x/config/a/m/start.sh",
       "/tmp/qlane-test-x", "/tmp/qlane-test-x"},
      {"2777 folder", with(package, "/opt/qlane/config/shop/web", folder(02777)),
       refusing + "/opt/qlane/config/shop/web is writable by every user (mode 2777)"},
      {"sticky folder of another user",
       with(package, "/opt/qlane/config/shop", folder(01777, kBob)),
       refusing + "/opt/qlane/config/shop is writable by every user (mode 1777)"},
      {"0666 file", with(package, script, file(0666)),
       refusing + script + " is writable by every user (mode 0666)"},
      {"ex-member's file", with(group, script, file(0644, kBob, kOps)),
       refusing + script + " belongs to bob, who is neither root nor in the tree's group ops"},
      {"unknown owner", with(group, script, file(0644, 4242, kOps)),
       refusing + script +
           " belongs to user 4242, who is neither root nor in the tree's group ops"},
      {"link to another user's file", with(package, script, link("/home/bob/evil.sh")),
       refusing + "/home/bob/evil.sh belongs to bob"},
      {"module folder swapped for a link", with(package, "/opt/qlane/config/shop/web",
                                                link("/home/bob")),
       refusing + "/home/bob/evil.sh belongs to bob", "/opt/qlane/config/shop/web/evil.sh"},
      {"file of another group with g+w", with(group, script, file(0664, kRoot, kStaff)),
       refusing + script + " is writable by group staff (mode 0664)"},
      {"the tree's group outside the tool's folder",
       with(package, "/opt", folder(0775, kRoot, kOps)),
       refusing + "/opt is writable by group ops (mode 0775)"},
      {"runner file refused", with(package, "/etc/qlane/runners/shell.yml", file(0646)),
       refusing + "/etc/qlane/runners/shell.yml is writable by every user (mode 0646)"},
      {"runner folder's target of another user",
       with(package, "/etc/qlane/runners", folder(0755, kBob, kBob)),
       refusing + "/etc/qlane/runners belongs to bob"},
      {"tree under a user's home", home, refusing + "/home/alice belongs to alice",
       "/home/alice/qlane/config/a/m/start.sh", "/home/alice/qlane"},
      {"script gone", package, refusing + "/opt/qlane/config/shop/web/gone.sh cannot be examined",
       "/opt/qlane/config/shop/web/gone.sh"},
      {"run from /tmp", package,
       "refusing to run as root in /tmp: the current folder is writable by every user (mode "
       "1777), and scripts may load files from it; start qlane from a folder that only root can "
       "write, such as /",
       script, "/opt/qlane", "/tmp"},
      {"run from a user's folder", package,
       "refusing to run as root in /home/bob: the current folder belongs to bob, and scripts may "
       "load files from it; start qlane from a folder that only root can write, such as /",
       script, "/opt/qlane", "/home/bob"},
      {"not root: rule off", with(package, script, file(0666)), std::nullopt, script,
       "/opt/qlane", "/tmp", false},
      {"current folder reached through a swapped parent", package,
       "refusing to run as root in /opt: the current folder belongs to bob, and scripts may load "
       "files from it; start qlane from a folder that only root can write, such as /",
       script, "/opt/qlane", "/opt", true, {},
       [](TrustSystem& system) {
         // The path read names /opt; the folders met by ".." are bob's.
         system.currentFolders = [] {
           // Four statuses, though /opt has only "/" above it: the row passes only if the verdict
           // comes from this list and not from looking up the name. The message still shows the
           // name.
           return std::optional(std::vector<FileStatus>{
               folder(0755, kBob, kBob).status, folder(0755, kBob, kBob).status,
               folder(0755).status, folder(0755).status});
         };
       }},
      {"a folder above the current folder of another user",
       with(package, "/home/bob/work", folder(0755)),
       "refusing to run as root in /home/bob/work: /home/bob above the current folder belongs to "
       "bob, and scripts may load files from the current folder; start qlane from a folder that "
       "only root can write, such as /",
       script, "/opt/qlane", "/home/bob/work"},
      {"sticky PATH folder", package, "is writable by every user (mode 1777)", script,
       "/opt/qlane", "/root", true,
       [](const TrustSystem& system) -> Error { return searchFolderRefusal("/tmp", system); }},
      {"program link to another user's file", with(programs, "/usr/bin/python3",
                                                   link("/home/bob/venv/bin/python")),
       refusing + "/home/bob/venv/bin/python belongs to bob", script, "/opt/qlane", "/root", true,
       [](const TrustSystem& system) { return programRefusal("/usr/bin/python3", system); }},
      {"0777 program", with(programs, "/usr/bin/tool", file(0777)),
       refusing + "/usr/bin/tool is writable by every user (mode 0777)", script, "/opt/qlane",
       "/root", true,
       [](const TrustSystem& system) { return programRefusal("/usr/bin/tool", system); }},
      {"absolute interpreter in a user's folder", programs,
       refusing + "/home/bob/venv/bin/python belongs to bob", script, "/opt/qlane", "/root", true,
       [](const TrustSystem& system) {
         // The message names the program, although the folders /home/bob, venv and bin are bob's
         // too.
         return programRefusal("/home/bob/venv/bin/python", system);
       }},
      {"programs of root's", programs, std::nullopt, script, "/opt/qlane", "/root", true,
       [](const TrustSystem& system) { return programRefusal("/usr/bin/sh", system); }},
      {"a missing program: its start fails as it would", programs, std::nullopt, script,
       "/opt/qlane", "/root", true,
       [](const TrustSystem& system) { return programRefusal("/usr/bin/gone", system); }},
      {"a missing program in a user's folder", programs,
       refusing + "/home/bob/venv/bin belongs to bob", script, "/opt/qlane", "/root", true,
       [](const TrustSystem& system) {
         // With no file to judge, the refusal names its folder. The same question about
         // /usr/bin/gone is not refused, that folder being root's.
         return programRefusal("/home/bob/venv/bin/gone", system);
       }},
      {"untrusted config.yml with check-url",
       with(package, "/opt/qlane/config/shop/web/config.yml", file(0644, 4242, 4242)),
       refusing + "/opt/qlane/config/shop/web/config.yml belongs to user 4242, who is neither "
                  "root nor in the tree's group root",
       script, "/opt/qlane", "/root", true,
       [](const TrustSystem& system) {
         // The argument is the module's folder; the refusal names the config.yml that the row put
         // into it.
         return settingsRefusal("/opt/qlane/config/shop/web", system);
       }},
      {"no config.yml in a folder any user may write",
       with(package, "/opt/qlane/config/shop", folder(0777)),
       refusing + "/opt/qlane/config/shop is writable by every user (mode 0777)", script,
       "/opt/qlane", "/root", true,
       [](const TrustSystem& system) { return settingsRefusal("/opt/qlane/config/shop", system); }},
      {"ACL entry of another user", with(package, script, withAcl(file(0644), {false, kBob})),
       refusing + script + " has an ACL that grants write to bob"},
      {"ACL entry of another group", with(package, script, withAcl(file(0644), {true, kStaff})),
       refusing + script + " has an ACL that grants write to group staff"},
      {"ACL entry of a member of the tree's group",
       with(group, script, withAcl(file(0644, kRoot, kOps), {false, kAlice})), std::nullopt},
      {"a shared primary group", with(group, script, file(0664, kAlice, kAlice)),
       refusing + script + " is writable by group alice (mode 0664)", script, "/opt/qlane",
       "/root", true, {},
       [](TrustSystem& system) {
         // With mallory in the group as well, the 0664 file that an earlier row accepts is no
         // longer writable by alice alone.
         system.primaryMembers = [](unsigned) {
           return std::optional(std::vector<std::string>{"alice", "mallory"});
         };
       }},
      {"accounts that cannot be listed", with(group, script, file(0664, kAlice, kAlice)),
       refusing + script + " is writable by group alice (mode 0664)", script, "/opt/qlane",
       "/root", true, {},
       [](TrustSystem& system) {
         // The same refusal as for a shared group: not knowing who is in it counts against the
         // file.
         system.primaryMembers = [](unsigned) { return std::optional<std::vector<std::string>>(); };
       }},
      {"a sticky folder in the tree", with(package, "/opt/qlane/config/shop", folder(01777)),
       refusing + "/opt/qlane/config/shop is writable by every user (mode 1777)"},
      {"runner file reached through a link into /etc",
       with(group, "/etc/qlane/runners/shell.yml", file(0644, kBob, kBob)),
       refusing + "/etc/qlane/runners/shell.yml belongs to bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refers to c.entries, which lives in `cases` and so outlasts the system.
    TrustSystem system = fakeSystem(c.entries, c.toolFolder, c.current);
    system.asRoot = c.asRoot;
    // Comes after the defaults are set, so that a row's own callbacks replace them.
    if (c.adjust)
      c.adjust(system);
    // Under /opt/qlane this path leads through the runners link, so those rows reach the file in
    // /etc.
    const std::string runnerFile =
        c.toolFolder == "/opt/qlane" ? runner : c.toolFolder + "/runners/shell.yml";
    EXPECT_EQ(c.decide ? c.decide(system) : launchRefusal(c.scriptPath, runnerFile, system),
              c.expected);
  }
}

// The expected text leaves out the folder's name when that folder itself is at fault, and starts
// with a path when the fault is in a folder above it.
TEST(TrustTest, NamesWhatKeepsAPathFolderFromRoot) {
  Entries entries = packageDefaults();
  entries["/usr"] = folder(0755);
  entries["/usr/bin"] = folder(0755);
  // Without the sticky bit, whoever can write /srv can rename /srv/bin and put another in its
  // place, so root's own 0755 folder is refused for its parent.
  entries["/srv"] = folder(0777);
  entries["/srv/bin"] = folder(0755);
  const TrustSystem system = fakeSystem(entries, "/opt/qlane", "/root");
  EXPECT_EQ(searchFolderRefusal("/usr/bin", system), std::nullopt);
  EXPECT_EQ(searchFolderRefusal("/home/bob/bin", system), "belongs to bob");
  EXPECT_EQ(searchFolderRefusal("/srv/bin", system), "/srv is writable by every user (mode 0777)");
}

}  // namespace
