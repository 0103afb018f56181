// What the built tool refuses to run and how it shows names: script names
// that reach out of the run folder and names holding control characters
// (for every user), and, as root, scripts, runner files and folders that
// someone else could have changed. CI runs as root; the root cases are
// skipped for anyone else.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "disk.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// Users and groups that exist on every Debian system (base-passwd): nobody
// and sync both have nogroup as primary group. 4242 is nobody at all.
constexpr unsigned kNobody = 65534, kSync = 4, kNoGroup = 65534, kUnused = 4242;

void changeOwner(const std::string& path, unsigned user, unsigned group) {
  ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
}

class Installation : public Sandbox {
 public:
  Installation() {
    folder("config");
    write("runners/shell.yml", "name: Shell Script\nextension: .sh\nrunner: sh %v\n");
  }
  std::string shell(const std::string& path, const std::string& body) const {
    return write("config/" + path, body);
  }
};

TEST(ScriptNames, RefusesNamesThatReachOutOfTheRunFolder) {
  Installation tree;
  TempFolder outside;
  const std::string escaped = outside.write("x.sh", "echo escaped\n");
  tree.shell("shop/web/run/deploy.sh", "echo deployed\n");
  tree.folder("config/shop/web/run/a");
  tree.shell("shop/web/run/a/b.sh", "echo nested\n");
  tree.shell("shop/web/run/..sh", "echo dots\n");
  tree.shell("shop/web/run/.sh", "echo dot\n");
  const std::string relative = "../../../../../../../../.." + outside.path() + "/x";
  for (const std::string& name : {relative, std::string("a/b"), outside.path() + "/x",
                                  std::string(".."), std::string("."), std::string(""),
                                  std::string("a\\b")}) {
    SCOPED_TRACE(name);
    RunResult result = tree.run({"shop", "run", name});
    EXPECT_EQ(result.out, "▸ shop\n└─ ⏳ web run " + name + "\n" +
                              red("└─ ✗ web run " + name + ": bad script name " +
                                  quotedText(name)));
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(tree.run({"shop", "run", "deploy"}).status, 0);
}

// A name can neither start a line of its own nor steer the terminal; a tab
// stays as it is. The record keeps the exact names.
TEST(ConsoleNames, ShowsControlCharactersEscaped) {
  Installation tree;
  const std::string folder = "we\x1b[32mb\nok";
  tree.shell("shop/" + folder + "/check.sh", "exit 1\n");
  tree.write("config/shop/config.yml", "name: \"sh\\top\\u0085\"\n");
  const std::string shownFolder = "we\\x1b[32mb\\nok";
  const std::string app = "sh\top\\u0085 (shop)";

  RunResult listing = tree.run({"--list"});
  EXPECT_EQ(listing.out, app + "\n  " + shownFolder + "\n");

  const std::string record = tree.at("record.json");
  RunOptions options;
  options.environment["QLANE_RESULT_FILE"] = record;
  RunResult result = tree.run({"--verbose"}, options);
  EXPECT_EQ(result.out, "▸ " + app + "\n└─ ⏳ " + shownFolder + " check\n" +
                            red("└─ ✗ " + shownFolder + " check: exit status 1") + "FAIL sh\top" +
                            "\\u0085/" + shownFolder + " check: exit status 1\n");
  const std::string written = readWholeFile(record).value_or("");
  EXPECT_NE(written.find("we\\u001b[32mb\\nok"), std::string::npos) << written;

  // A lone 0x9b is CSI to a terminal in an 8-bit mode, and U+202E makes
  // what follows read backwards.
  tree.folder("config/shop/ev\xe2\x80\xae" "il\x9b[2J");
  EXPECT_EQ(tree.run({"--list"}).out, app + "\n  ev\\u202eil\\x9b[2J\n  " + shownFolder + "\n");
}

class AsRoot : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "the rule holds as root only";
  }
};

const std::string kRefusing = "refusing to run as root: ";

// A file or folder someone else owns or may write is refused with a red
// line for its module, which is counted as failed and not run; the others
// run.
TEST_F(AsRoot, RefusesWhatOthersCouldHaveChanged) {
  struct Case {
    std::string name;
    std::function<void(const Installation&)> spoil;
    std::string refusal;  // after the tool's folder
  };
  const Case cases[] = {
      {"a script of an unused uid",
       [](const Installation& tree) {
         changeOwner(tree.at("config/shop/web/start.sh"), kUnused, 0);
       },
       "/config/shop/web/start.sh belongs to user 4242, who is neither root nor in the tree's "
       "group root"},
      {"a script any user may write",
       [](const Installation& tree) {
         fs::permissions(tree.at("config/shop/web/start.sh"), static_cast<fs::perms>(0666));
       },
       "/config/shop/web/start.sh is writable by every user (mode 0666)"},
      {"a module folder any user may write",
       [](const Installation& tree) {
         fs::permissions(tree.at("config/shop/web"), static_cast<fs::perms>(0777));
       },
       "/config/shop/web is writable by every user (mode 0777)"},
      {"the runner's program of an unused uid",
       [](const Installation& tree) {
         const std::string program = tree.script("bin/sh", "exec /bin/sh \"$@\"\n");
         changeOwner(program, kUnused, 0);
         tree.write("runners/own.yml", "name: Own\nextension: .own\nrunner: " + program + " %v\n");
         fs::rename(tree.at("config/shop/web/start.sh"), tree.at("config/shop/web/start.own"));
       },
       "/bin/sh belongs to user 4242, who is neither root nor in the tree's group root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation tree;
    const std::string log = tree.at("ran");
    tree.shell("shop/web/start.sh", "echo web >>" + log + "\n");
    tree.shell("shop/worker/start.sh", "echo worker >>" + log + "\n");
    c.spoil(tree);
    const std::string record = tree.at("record.json");
    RunOptions options;
    options.environment["QLANE_RESULT_FILE"] = record;
    RunResult result = tree.run({"shop", "start"}, options);
    EXPECT_EQ(result.out, "▸ shop\n├─ ⏳ web start\n" +
                              red("├─ ✗ web start: " + kRefusing + tree.path() + c.refusal) +
                              "└─ ⏳ worker start\n└─ ✓ worker start\n");
    EXPECT_EQ(result.err, red("Done: 1 succeeded, 1 failed") + red("1 of 2 action(s) failed"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readWholeFile(log), "worker\n");
    std::string written = readWholeFile(record).value_or("");
    std::erase(written, ' ');
    EXPECT_NE(written.find("\"ran\":false"), std::string::npos) << written;
  }
}

// A refused runner file stays in the table: the scripts of its extension
// fail with the refusal rather than go to another runner.
TEST_F(AsRoot, RefusesTheScriptsOfARefusedRunnerFile) {
  Installation tree;
  tree.shell("shop/web/start.sh", "echo web\n");
  tree.write("runners/any.yml", "name: Any\nextension: .sh\nrunner: sh %v\n");
  changeOwner(tree.at("runners/any.yml"), kUnused, 0);
  RunResult result = tree.run({"shop", "start"});
  EXPECT_EQ(result.out, "▸ shop\n└─ ⏳ web start\n" +
                            red("└─ ✗ web start: " + kRefusing + tree.at("runners/any.yml") +
                                " belongs to user 4242, who is neither root nor in the tree's "
                                "group root"));
  EXPECT_EQ(result.status, 1);
}

// A module folder replaced by a link after the tree was read, here by the
// script of the module before it, is checked again at its launch: the link
// leads to a folder of another user, which is refused.
TEST_F(AsRoot, ChecksAModuleFolderSwappedForALinkAfterTheListing) {
  Installation tree;
  TempFolder elsewhere;
  const std::string planted = elsewhere.folder("planted");
  const std::string proof = elsewhere.at("proof");
  elsewhere.write("planted/start.sh", "echo planted >" + proof + "\n");
  changeOwner(planted, kUnused, kUnused);
  const std::string b = tree.at("config/shop/b");
  tree.shell("shop/a/start.sh", "mv " + b + " " + b + ".old && ln -s " + planted + " " + b + "\n");
  tree.shell("shop/b/start.sh", "echo b\n");
  RunResult result = tree.run({"shop", "start"});
  EXPECT_EQ(result.out, "▸ shop\n├─ ⏳ a start\n├─ ✓ a start\n└─ ⏳ b start\n" +
                            red("└─ ✗ b start: " + kRefusing + planted + " belongs to user 4242"));
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(fs::exists(proof));
}

// Scripts run in the current folder and may load files from it: started
// from a folder every user may write, or below one another user owns, the
// tool refuses them all.
TEST_F(AsRoot, RefusesToLaunchFromAFolderEveryoneMayWrite) {
  Installation tree;
  tree.shell("shop/web/start.sh", "echo web\n");
  TempFolder shared;
  fs::permissions(shared.path(), static_cast<fs::perms>(01777));
  const std::string theirs = shared.folder("theirs");
  const std::string below = shared.folder("theirs/root");
  changeOwner(theirs, kUnused, kUnused);
  const std::string whatToDo =
      "; start qlane from a folder that only root can write, such as /";
  const std::pair<std::string, std::string> cases[] = {
      {shared.path(), "the current folder is writable by every user (mode 1777), and scripts "
                      "may load files from it" + whatToDo},
      {below, theirs + " above the current folder belongs to user 4242, and scripts may load "
                       "files from the current folder" + whatToDo},
  };
  for (const auto& [folder, refusal] : cases) {
    SCOPED_TRACE(folder);
    RunOptions options;
    options.workingFolder = folder;
    RunResult result = tree.run({"shop", "start"}, options);
    EXPECT_EQ(result.out, "▸ shop\n└─ ⏳ web start\n" +
                              red("└─ ✗ web start: refusing to run as root in " + folder + ": " +
                                  refusal));
    EXPECT_EQ(result.status, 1);
  }
}

// A settings file decides what a check asks and how long scripts may take:
// one that another user could have written fails its targets before
// anything is launched or requested, here a check-url to a server that
// would answer that all is well, and an application's time limit.
TEST_F(AsRoot, RefusesSettingsOthersCouldHaveChanged) {
  httplib::Server server;
  std::atomic<int> requests = 0;
  server.Get("/up", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("OK", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string theirs =
      "refusing to run as root: %T belongs to user 4242, who is neither root nor in the tree's "
      "group root";
  struct Case {
    std::string settings;  // in config/
    std::string content;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"shop/web/config.yml", "check-url: http://127.0.0.1:" + std::to_string(port) + "/up 200\n",
       {"shop", "check"}, "▸ shop\n└─ ⏳ web check\n" + red("└─ ✗ web check: " + theirs)},
      {"shop/config.yml", "timeout: 1h\n", {"shop", "start"},
       "▸ shop\n└─ ⏳ web start\n" + red("└─ ✗ web start: " + theirs)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Installation tree;
    const std::string proof = tree.at("started");
    tree.shell("shop/web/start.sh", "echo >" + proof + "\n");
    const std::string settings = tree.write("config/" + c.settings, c.content);
    changeOwner(settings, kUnused, kUnused);
    RunResult result = tree.run(c.args);
    std::string expected = c.out;
    expected.replace(expected.find("%T"), 2, settings);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(tree.run(c.args, {"", {{"QLANE_DRY_RUN", "1"}}}).out, expected);
    EXPECT_FALSE(fs::exists(proof));
  }
  server.stop();
  serving.join();
  EXPECT_EQ(requests, 0);
}

// As root the record is written through folders that are not links: a
// folder swapped for a link during the run (here by the script) is refused
// and named, and the file the link leads to stays as it was; a link there
// from the start is refused before anything runs.
TEST_F(AsRoot, WritesNoRecordThroughAFolderSwappedForALink) {
  Installation tree;
  TempFolder elsewhere;
  const std::string target = elsewhere.write("record.json", "kept", 0600);
  const std::string records = tree.folder("records");
  const std::string proof = tree.at("started");
  tree.shell("shop/web/start.sh", "echo >" + proof + "\nmv " + records + " " + records +
                                      ".old && ln -s " + elsewhere.path() + " " + records + "\n");
  RunOptions options;
  options.environment["QLANE_RESULT_FILE"] = records + "/record.json";
  const std::string refusal = red("refusing to write " + records + "/record.json as root: " +
                                  records + " is a symbolic link");
  RunResult swapped = tree.run({"shop", "start"}, options);
  EXPECT_EQ(swapped.out, "▸ shop\n└─ ⏳ web start\n└─ ✓ web start\nDone: 1 action(s) succeeded\n");
  EXPECT_EQ(swapped.err, refusal);
  EXPECT_EQ(swapped.status, 1);
  EXPECT_TRUE(fs::exists(proof));
  fs::remove(proof);
  RunResult linked = tree.run({"shop", "start"}, options);
  EXPECT_EQ(linked.out, "");
  EXPECT_EQ(linked.err, refusal);
  EXPECT_EQ(linked.status, 1);
  EXPECT_FALSE(fs::exists(proof));
  EXPECT_EQ(readWholeFile(target), "kept");
}

// An ACL that lets another user write a script is refused like a mode
// that does; the group bits shown are then the ACL's mask.
TEST_F(AsRoot, RefusesAScriptAnAclLetsOthersWrite) {
  Installation tree;
  const std::string script = tree.shell("shop/web/start.sh", "echo web\n");
  const std::string setfacl = "/usr/bin/setfacl";
  if (!fs::exists(setfacl))
    GTEST_SKIP() << "no setfacl";
  const RunResult acl = runProgram({setfacl, "-m", "u:4242:rw", script});
  if (acl.status != 0)
    GTEST_SKIP() << "no ACLs here: " << acl.err;
  RunResult result = tree.run({"shop", "start"});
  EXPECT_EQ(result.out, "▸ shop\n└─ ⏳ web start\n" +
                            red("└─ ✗ web start: " + kRefusing + script +
                                " has an ACL that grants write to user 4242"));
  EXPECT_EQ(result.status, 1);
}

// The README's tree for a team: config/ and below of the team's group,
// group-writable and setgid, with files of two members (nobody and sync,
// members by their primary group) and of root. It runs as root as it
// always has.
TEST_F(AsRoot, RunsTheGroupTreeOfTheReadme) {
  Installation tree;
  const std::string log = tree.at("ran");
  const std::string first = tree.shell("shop/web/start.sh", "echo web >>" + log + "\n");
  const std::string second = tree.shell("shop/worker/start.sh", "echo worker >>" + log + "\n");
  const std::string third = tree.shell("shop/db/start.sh", "echo db >>" + log + "\n");
  for (const auto& entry : fs::recursive_directory_iterator(tree.at("config"))) {
    const std::string path = entry.path().string();
    fs::permissions(path, static_cast<fs::perms>(entry.is_directory() ? 02775 : 0664));
    changeOwner(path, 0, kNoGroup);
  }
  fs::permissions(tree.at("config"), static_cast<fs::perms>(02775));
  changeOwner(tree.at("config"), 0, kNoGroup);
  changeOwner(first, kNobody, kNoGroup);
  changeOwner(second, kSync, kNoGroup);
  RunResult result = tree.run({"shop", "start"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readWholeFile(log), "db\nweb\nworker\n");
}

}  // namespace
