// What the built tool refuses to run and how it shows names: script names
// that reach out of the run folder and names holding control characters
// (for every user), and, as root, scripts, runner files and folders that
// someone else could have changed. CI runs as root; the root cases are
// skipped for anyone else.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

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
    std::string quoted = name;
    for (size_t at = 0; (at = quoted.find('\\', at)) != std::string::npos; at += 2)
      quoted.insert(at, "\\");
    EXPECT_EQ(result.out, "▸ shop\n└─ ⏳ web run " + name + "\n" +
                              red("└─ ✗ web run " + name + ": bad script name \"" + quoted + "\""));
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
// from a folder every user may write, the tool refuses them all.
TEST_F(AsRoot, RefusesToLaunchFromAFolderEveryoneMayWrite) {
  Installation tree;
  tree.shell("shop/web/start.sh", "echo web\n");
  TempFolder shared;
  fs::permissions(shared.path(), static_cast<fs::perms>(01777));
  RunOptions options;
  options.workingFolder = shared.path();
  RunResult result = tree.run({"shop", "start"}, options);
  EXPECT_EQ(result.out,
            "▸ shop\n└─ ⏳ web start\n" +
                red("└─ ✗ web start: refusing to run as root in " + shared.path() +
                    ": the current folder is writable by every user (mode 1777), and scripts may "
                    "load files from it; start qlane from a folder that only root can write, such "
                    "as /"));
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
