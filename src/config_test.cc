/*
 * Checks how the configuration readers turn a folder tree into applications and modules, using
 * real folders, links and files below a TempFolder. The readers build their paths from the global
 * baseDir when called, so the fixture points it at the tree before a test reads anything. Whole
 * trees go through listApplications, while single settings files are probed through readAppModule,
 * which lists no folder. Errors that end the process run as death tests, and readApplications is
 * then expected to return the same error as a value.
 */
#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disk.h"
#include "testkit.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ConfigTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // baseDir is shared by the whole test program: without restoring it in TearDown, later tests
    // would resolve their paths below this test's tree.
    savedBaseDir_ = baseDir;
    baseDir = tree_.path();
  }
  void TearDown() override { baseDir = savedBaseDir_; }

  std::string config(const std::string& relative) const { return tree_.at("config/" + relative); }

  // Names in listing order, as configured or else the folder's. listApplications ends the process
  // when a folder cannot be listed, so call this only on a tree that can be.
  std::vector<std::string> applicationNames() const {
    std::vector<std::string> names;
    for (const Application& application : listApplications())
      names.push_back(application.Name);
    return names;
  }

  TempFolder tree_;
  std::string savedBaseDir_;
};

TEST_F(ConfigTreeTest, DerivedFolders) {
  EXPECT_EQ(configFolder(), tree_.path() + "/config");
  EXPECT_EQ(runnersFolder(), tree_.path() + "/runners");
  // A base of "." adds no "./" in front of the derived path. TearDown undoes this change too.
  baseDir = ".";
  EXPECT_EQ(configFolder(), "config");
}

TEST_F(ConfigTreeTest, StatusTestsFollowLinks) {
  tree_.write("file", "x");
  tree_.folder("folder");
  tree_.link(tree_.at("file"), "link-to-file");
  tree_.link(tree_.at("folder"), "link-to-folder");
  tree_.link(tree_.at("gone"), "dangling");
  struct Case {
    std::string name;
    bool isFolder, isFile;
  };
  // The two tests are not opposites: a path whose status cannot be read fails both. That covers a
  // link without a target and "file/below", which goes through a regular file.
  const Case cases[] = {
      {"file", false, true},           {"folder", true, false},
      {"link-to-file", false, true},   {"link-to-folder", true, false},
      {"dangling", false, false},      {"missing", false, false},
      {"file/below", false, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(folderExists(tree_.at(test.name)), test.isFolder) << test.name;
    EXPECT_EQ(fileExists(tree_.at(test.name)), test.isFile) << test.name;
  }
  EXPECT_FALSE(fileExists(""));
  EXPECT_FALSE(folderExists(""));
}

TEST_F(ConfigTreeTest, EmptyConfigFolderHasNoApplications) {
  tree_.folder("config");
  tree_.write("config/notes.txt", "not an application");
  // A settings file directly in the configuration folder belongs to no application, so it must
  // neither add one nor cause an error.
  tree_.write("config/config.yml", "name: ignored\n");
  EXPECT_THAT(listApplications(), IsEmpty());
}

TEST_F(ConfigTreeTest, ApplicationsComeInByteOrderAndOnlyFoldersCount) {
  // Created out of order on purpose. The first bytes decide here: '.' is 0x2E, 'Z' 0x5A, '_' 0x5F,
  // 'a' 0x61 and the accented letter 0xC3, so upper case precedes '_' and lower case.
  for (const char* name : {"alpha", "\xC3\xA9t\xC3\xA9", "Zeta", "_tools", ".hidden", "beta"})
    tree_.folder(std::string("config/") + name);
  tree_.folder("elsewhere/app");
  // Listings do not count a link to a folder as a sub-folder, although folderExists follows links.
  tree_.link(tree_.at("elsewhere/app"), "config/linked");
  tree_.link(tree_.at("elsewhere/none"), "config/dangling");
  tree_.write("config/file.yml", "name: x\n");
  // Bytes compare unsigned: the two-byte "\xC3\xA9" comes after every ASCII letter.
  EXPECT_THAT(applicationNames(),
              ElementsAre(".hidden", "Zeta", "_tools", "alpha", "beta", "\xC3\xA9t\xC3\xA9"));
}

TEST_F(ConfigTreeTest, ConfigFolderMayBeALink) {
  tree_.folder("real/shop/web");
  tree_.link(tree_.at("real"), "config");
  const std::vector<Application> applications = listApplications();
  ASSERT_EQ(applications.size(), 1u);
  // The path keeps the link's own name, "config/shop", and is not resolved to "real/shop".
  EXPECT_EQ(applications[0].Folder, tree_.path() + "/config/shop");
  ASSERT_EQ(applications[0].AppModules.size(), 1u);
  EXPECT_EQ(applications[0].AppModules[0].Folder, tree_.path() + "/config/shop/web");
}

TEST_F(ConfigTreeTest, ApplicationNameAndModules) {
  // check-url is not among the application keys. Its presence must not cost the application its
  // name.
  tree_.write("config/billing/config.yml", "name: Accounts\ncheck-url: http://x/\n");
  tree_.folder("config/billing/web/scripts");
  tree_.folder("config/billing/.cache");
  tree_.folder("config/billing/Api");
  tree_.write("config/billing/start.sh", "");
  tree_.link(tree_.at("config/billing/web"), "config/billing/web-link");
  tree_.write("config/empty/config.yml", "name: Empty One\n");
  tree_.write("config/unnamed/config.yml", "name: ''\n");
  tree_.write("config/yaml/config.yaml", "name: Not Read\n");

  const std::vector<Application> applications = listApplications();
  ASSERT_EQ(applications.size(), 4u);
  const Application& billing = applications[0];
  EXPECT_EQ(billing.Name, "Accounts");
  EXPECT_EQ(billing.Folder, config("billing"));
  std::vector<std::string> modules;
  for (const AppModule& module : billing.AppModules)
    modules.push_back(module.Name);
  EXPECT_THAT(modules, ElementsAre(".cache", "Api", "web"));
  // Index 2 is "web", as '.' sorts before 'A' and 'A' before 'w'.
  EXPECT_EQ(billing.AppModules[2].Folder, config("billing/web"));
  EXPECT_EQ(billing.AppModules[2].CheckS, "SCRIPT");
  EXPECT_EQ(applications[1].Name, "Empty One");
  EXPECT_THAT(applications[1].AppModules, IsEmpty());
  EXPECT_EQ(applications[2].Name, "unnamed");
  EXPECT_EQ(applications[3].Name, "yaml");
}

TEST_F(ConfigTreeTest, ModuleSettings) {
  struct Case {
    std::string folder;
    std::optional<std::string> settings;  // config.yml content; nothing: no file
    std::string name, check;
  };
  // A null check-url counts as absent and leaves SCRIPT, but an empty text gives "URL " with
  // nothing after it. A name of three spaces is not empty, so it replaces the folder's name. A
  // repeated key or a list value makes the whole file unusable: "twice" loses its valid check-url
  // as well. Texts with NUL bytes pass their length, since a plain literal would end at the first
  // NUL.
  const Case cases[] = {
      {"plain", std::nullopt, "plain", "SCRIPT"},
      {"named", "name: Web\n", "Web", "SCRIPT"},
      {"url", "check-url: http://127.0.0.1:8080/health 200\n", "url",
       "URL http://127.0.0.1:8080/health 200"},
      {"url-untrimmed", "check-url: '  x  '\n", "url-untrimmed", "URL   x  "},
      {"url-null", "check-url:\n", "url-null", "SCRIPT"},
      {"url-tilde", "check-url: ~\n", "url-tilde", "SCRIPT"},
      {"url-empty", "check-url: \"\"\n", "url-empty", "URL "},
      {"empty-name", "name: \"\"\n", "empty-name", "SCRIPT"},
      {"blank-name", "name: '   '\n", "   ", "SCRIPT"},
      {"number", "name: 007\n", "007", "SCRIPT"},
      {"boolean", "name: true\n", "true", "SCRIPT"},
      {"wrong-case", "Name: X\nNAME: Y\nCheck-Url: u\n", "wrong-case", "SCRIPT"},
      {"twice", "name: A\nname: B\ncheck-url: u\n", "twice", "SCRIPT"},
      {"list", "name: A\ncheck-url: [u]\n", "list", "SCRIPT"},
      {"nul", std::string("name: A\0\n", 9), "nul", "SCRIPT"},
      {"utf16", std::string("\xFF\xFEn\0:\0", 6), "utf16", "SCRIPT"},
      {"utf16-named", std::string("\xFF\xFEn\0a\0m\0e\0:\0 \0X\0", 16), "X", "SCRIPT"},
      {"documents", "name: First\n---\nname: Second\n", "First", "SCRIPT"},
  };
  for (const Case& test : cases) {
    tree_.folder("config/shop/" + test.folder);
    if (test.settings)
      tree_.write("config/shop/" + test.folder + "/config.yml", *test.settings);
    // No defaults are passed, so the result rests on the module's own file alone.
    const AppModule module = readAppModule("shop", test.folder);
    EXPECT_EQ(module.Name, test.name) << test.folder;
    EXPECT_EQ(module.CheckS, test.check) << test.folder;
    EXPECT_EQ(module.Folder, config("shop/" + test.folder));
  }
}

TEST_F(ConfigTreeTest, SettingsFileThatIsNotAReadableFile) {
  tree_.folder("config/shop/folder/config.yml");
  tree_.folder("config/shop/linked");
  tree_.write("elsewhere.yml", "name: Linked\n");
  // Unlike folders in a listing, a settings file may be a link: it is opened through it.
  tree_.link(tree_.at("elsewhere.yml"), "config/shop/linked/config.yml");
  tree_.folder("config/shop/dangling");
  tree_.link(tree_.at("gone.yml"), "config/shop/dangling/config.yml");
  EXPECT_EQ(readAppModule("shop", "folder").Name, "folder");
  EXPECT_EQ(readAppModule("shop", "linked").Name, "Linked");
  EXPECT_EQ(readAppModule("shop", "dangling").Name, "dangling");
}

// Reading a FIFO or an endless device would hold the tool for ever.
TEST_F(ConfigTreeTest, SettingsFileThatIsAFifoOrDeviceGivesDefaults) {
  tree_.folder("config/shop/piped");
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would never return.
  ASSERT_EQ(::mkfifo(config("shop/piped/config.yml").c_str(), 0644), 0);
  tree_.folder("config/shop/endless");
  tree_.link("/dev/zero", "config/shop/endless/config.yml");
  EXPECT_EQ(readAppModule("shop", "piped").Name, "piped");
  EXPECT_EQ(readAppModule("shop", "endless").Name, "endless");
}

// Files of /proc report no size: they are read to their end, and the
// limit still holds for them.
TEST_F(ConfigTreeTest, FileWithoutAReportedSizeIsReadToItsEnd) {
  const std::optional<std::string> status = readWholeFile("/proc/self/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_THAT(*status, testing::StartsWith("Name:"));
  EXPECT_THAT(*status, testing::HasSubstr("\nPid:"));
  // The file is longer than 16 bytes, and exceeding the limit gives nothing at all, not the first
  // 16 bytes.
  EXPECT_EQ(readWholeFile("/proc/self/status", 16), std::nullopt);
}

// A settings file beyond 1 MiB is unusable, however well-formed.
TEST_F(ConfigTreeTest, SettingsFileAboveTheSizeLimitGivesDefaults) {
  // The '#' opens a YAML comment that takes up the padding, so the file stays well-formed at
  // either size.
  const std::string head = "name: Big\n#";
  struct Case {
    std::string folder;
    size_t size;
    std::string name;
  };
  const Case cases[] = {
      {"at-limit", kSettingsFileLimit, "Big"},
      {"above-limit", kSettingsFileLimit + 1, "above-limit"},
  };
  for (const Case& test : cases) {
    // The head has 11 bytes and the final newline 1, so the file at the limit holds 1048576 - 12 =
    // 1048564 padding bytes.
    tree_.write("config/shop/" + test.folder + "/config.yml",
                head + std::string(test.size - head.size() - 1, 'x') + "\n");
    EXPECT_EQ(readAppModule("shop", test.folder).Name, test.name) << test.folder;
  }
}

using ConfigTreeDeathTest = ConfigTreeTest;

// The whole error output expected of a fatal error; the line break comes before the colour reset.
std::string redLine(const std::string& text) { return kRedSeq + text + "\n" + kResetSeq; }

TEST_F(ConfigTreeDeathTest, UnlistableConfigFolderStopsTheTool) {
  tree_.write("config", "a file, not a folder");
  // EXPECT_EXIT runs the call in a child process, so this one survives to try readApplications
  // below.
  EXPECT_EXIT(listApplications(), ::testing::ExitedWithCode(1),
              ::testing::Eq(redLine("open " + tree_.at("config") + ": Not a directory")));
  // The request path takes the error instead, to write the record first.
  ApplicationsOrError read = readApplications();
  EXPECT_EQ(read.error, "open " + tree_.at("config") + ": Not a directory");
  EXPECT_THAT(read.applications, IsEmpty());
}

// Root may open any folder, so an application folder is made unlistable by
// giving it a path longer than the system accepts, while the configuration
// folder itself stays within the limit.
TEST_F(ConfigTreeDeathTest, UnlistableApplicationFolderStopsTheTool) {
  // Nest folders until the configuration folder's path is about 100 bytes
  // short of the limit; an application name of 250 bytes then overflows it.
  const size_t wantedBaseLength = PATH_MAX - 100 - std::string("/config").size();
  std::string base = tree_.path();
  // The condition leaves room for a slash and at least one 'd', so the subtraction cannot wrap
  // around. Names stop at 200 bytes to stay below the usual 255-byte limit for a single name.
  while (base.size() + 1 < wantedBaseLength)
    base += "/" + std::string(std::min<size_t>(200, wantedBaseLength - base.size() - 1), 'd');
  baseDir = base;
  // "first" sorts before the 'z' name, so one application has already been read when the listing
  // fails. The final IsEmpty check therefore shows that partial results are dropped.
  ASSERT_TRUE(std::filesystem::create_directories(configFolder() + "/first"));
  const std::string longName(250, 'z');
  const int configFd = ::open(configFolder().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(configFd, 0);
  // Created relative to the open descriptor, because the full path is too long for the system to
  // accept.
  ASSERT_EQ(::mkdirat(configFd, longName.c_str(), 0755), 0);
  const std::string unlistable = configFolder() + "/" + longName;
  EXPECT_EXIT(listApplications(), ::testing::ExitedWithCode(1),
              ::testing::Eq(redLine("open " + unlistable + ": File name too long")));
  ApplicationsOrError read = readApplications();
  EXPECT_EQ(read.error, "open " + unlistable + ": File name too long");
  EXPECT_THAT(read.applications, IsEmpty());
  ::unlinkat(configFd, longName.c_str(), AT_REMOVEDIR);
  ::close(configFd);
}

TEST_F(ConfigTreeDeathTest, ApplicationFolderWithoutPermissionStopsTheTool) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root may list any folder";
  tree_.folder("config/locked");
  ::chmod(config("locked").c_str(), 0);
  // The configuration folder can still be listed and shows "locked"; only opening that folder
  // itself fails.
  EXPECT_EXIT(listApplications(), ::testing::ExitedWithCode(1),
              ::testing::Eq(redLine("open " + config("locked") + ": Permission denied")));
}

}  // namespace
