/*
 * Checks which runner table GetScriptsRunners builds and in what order. A fixture points the
 * global baseDir at a temporary folder, and each test fills that folder and compares the whole
 * returned vector with the expected one, so a missing, extra or misplaced runner fails.
 */
#include "runners.h"

#include <gtest/gtest.h>

#include "config.h"
#include "testkit.h"

// Found by argument lookup, so they live beside ScriptRunner.
static bool operator==(const ScriptRunner& a, const ScriptRunner& b) {
  // File is left out, so the expected runners need not name the file that defined them.
  return a.Name == b.Name && a.Extension == b.Extension && a.Runner == b.Runner;
}

[[maybe_unused]] static void PrintTo(const ScriptRunner& runner, std::ostream* out) {
  *out << "{" << runner.Name << " | " << runner.Extension << " | " << runner.Runner << "}";
}

namespace {

const std::vector<ScriptRunner> kBuiltIn = {
    {"Windows Executable", ".exe", "%v"},
    {"PowerShell Script", ".ps1", "powershell -NoProfile -ExecutionPolicy Bypass -File %v"},
    {"Python", ".py", "python %v"},
    {"CMD Batch File", ".bat", "%v"},
    {"NodeJS", ".js", "node %v"},
};

std::vector<ScriptRunner> withBuiltIn(std::vector<ScriptRunner> custom) {
  custom.insert(custom.end(), kBuiltIn.begin(), kBuiltIn.end());
  return custom;
}

class RunnersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // baseDir is global to the process, so its old value is kept for TearDown to put back.
    savedBaseDir_ = baseDir;
    baseDir = tree_.path();
  }
  void TearDown() override { baseDir = savedBaseDir_; }
  TempFolder tree_;
  std::string savedBaseDir_;
};

TEST_F(RunnersTest, WithoutUsableRunnerFolderOnlyBuiltIns) {
  EXPECT_EQ(GetScriptsRunners(), kBuiltIn) << "missing";
  tree_.write("runners", "name: not a folder\n");
  EXPECT_EQ(GetScriptsRunners(), kBuiltIn) << "a file";
}

TEST_F(RunnersTest, RunnerFilesInByteOrderBeforeBuiltIns) {
  const ScriptRunner empty{};
  struct Entry {
    std::string name, content;
  };
  // An empty file or null values still yield a runner with empty fields, while broken YAML, a
  // list, a repeated key or a file over kSettingsFileLimit yields none.
  const Entry files[] = {
      {"a.yml", "name: Shell Script\nextension: .sh\nrunner: sh %v\n"},
      {"B.YML", "name: upper case suffix\n"},
      {"c.yaml", "name: yaml suffix\n"},
      {"Z.yml", "name: PowerShell Core\nextension: .ps1\nrunner: pwsh -File %v\n"},
      {".yml", "extension: .rb\n"},
      {"empty.yml", ""},
      {"null.yml", "name: ~\nextension:\nrunner: null\n"},
      {"broken.yml", "name: [\n"},
      {"list.yml", "- name: x\n"},
      {"twice.yml", "name: a\nname: b\n"},
      {"yml", "name: too short\n"},
      {"x.yml.bak", "name: wrong suffix\n"},
      {"numbers.yml", "name: 007\nextension: 1.0\n"},
      {"huge.yml", "name: Huge\n#" + std::string(kSettingsFileLimit, 'x') + "\n"},
  };
  for (const Entry& file : files)
    tree_.write("runners/" + file.name, file.content);
  // Links count by what they lead to: the one to a file is read, those to a folder or to nothing
  // are passed over.
  tree_.folder("runners/d.yml");
  tree_.write("elsewhere/linked", "name: Linked\n");
  tree_.link(tree_.at("elsewhere/linked"), "runners/linked.yml");
  tree_.link(tree_.at("elsewhere"), "runners/folder-link.yml");
  tree_.link(tree_.at("gone"), "runners/dangling.yml");

  // Byte order puts '.' (0x2E) before 'Z' (0x5A) and 'Z' before 'a' (0x61); null.yml precedes
  // numbers.yml because 'l' is below 'm'.
  EXPECT_EQ(GetScriptsRunners(), withBuiltIn({
                                     {"", ".rb", ""},                                 // .yml
                                     {"PowerShell Core", ".ps1", "pwsh -File %v"},    // Z.yml
                                     {"Shell Script", ".sh", "sh %v"},                // a.yml
                                     empty,                                           // empty.yml
                                     {"Linked", "", ""},                              // linked.yml
                                     empty,                                           // null.yml
                                     {"007", "1.0", ""},                              // numbers.yml
                                 }));
}

}  // namespace
