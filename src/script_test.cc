/*
 * Tests how a script is found, how its runner's template becomes an argument list, and what a
 * launch reports. The lookup tests swap the global runner table, lay out files in a temporary
 * folder and ask an AppModule for a script. The argument tests call runnerArgs directly, without
 * files or processes. The run tests build Script values by hand, bypassing lookup and table, and
 * start them through runScript.
 */
#include "script.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_module.h"
#include "testkit.h"
#include "testkit_set.h"

namespace {

const ScriptRunner kExecutable = {"Windows Executable", ".exe", "%v"};
const ScriptRunner kPowerShell = {"PowerShell Script", ".ps1",
                                  "powershell -NoProfile -ExecutionPolicy Bypass -File %v"};
const ScriptRunner kPython = {"Python", ".py", "python %v"};
const ScriptRunner kBatch = {"CMD Batch File", ".bat", "%v"};
const ScriptRunner kNode = {"NodeJS", ".js", "node %v"};
const ScriptRunner kShell = {"Shell Script", ".sh", "sh %v"};

std::vector<ScriptRunner> withBuiltIns(std::vector<ScriptRunner> custom) {
  custom.insert(custom.end(), {kExecutable, kPowerShell, kPython, kBatch, kNode});
  return custom;
}

// Replaces the runner table for one test.
class ScopedRunners {
 public:
  // The old table is moved out in the initialiser, before the body overwrites it. The destructor
  // moves it back, so a test that leaves early through an ASSERT still restores it.
  explicit ScopedRunners(std::vector<ScriptRunner> table) : old_(std::move(runners)) {
    runners = std::move(table);
  }
  ~ScopedRunners() { runners = std::move(old_); }

 private:
  std::vector<ScriptRunner> old_;
};

bool sameRunner(const ScriptRunner& a, const ScriptRunner& b) {
  return a.Name == b.Name && a.Extension == b.Extension && a.Runner == b.Runner;
}

TEST(HasScriptTest, TakesTheFirstRunnerWhoseFileIsPresent) {
  const ScriptRunner dotless = {"Custom PS", "ps1", "pwsh %v"};
  const ScriptRunner bare = {"Bare", "", "%v"};
  struct Case {
    const char* what;
    std::vector<ScriptRunner> table;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string name;
    std::optional<std::string> subfolder;
    std::optional<std::string> foundFile;  // relative to the module folder
    ScriptRunner foundRunner;
  };
  // Where several files match, the table's order decides: .ps1 precedes .bat and .js among the
  // built-ins, so start.ps1 wins. The extension is appended to the name as given, so the .ps1
  // runner seeks deploy.ps1 as deploy.ps1.ps1, and only a runner with an empty extension finds it.
  // The extension holding a NUL must not match start.sh, as it would if the path were cut at the
  // NUL.
  const Case cases[] = {
      {"built-in order", withBuiltIns({}), {"start.bat", "start.ps1", "start.js"}, {}, "start",
       std::nullopt, "start.ps1", kPowerShell},
      {"extension without a dot", withBuiltIns({dotless}), {"start.ps1"}, {}, "start",
       std::nullopt, "start.ps1", dotless},
      {"folders are passed over", withBuiltIns({}), {"start.py"}, {"start.exe"}, "start",
       std::nullopt, "start.py", kPython},
      {"empty extension after a hit", withBuiltIns({kShell, bare}), {"start", "start.sh"}, {},
       "start", std::nullopt, "start.sh", kShell},
      {"empty extension alone", withBuiltIns({kShell, bare}), {"start"}, {}, "start",
       std::nullopt, "start", bare},
      {"nothing present", withBuiltIns({kShell}), {"stop.sh", "start.txt"}, {"start.sh"}, "start",
       std::nullopt, std::nullopt, {}},
      {"run subfolder", withBuiltIns({kShell}), {"deploy.sh", "run/deploy.py"}, {}, "deploy",
       "run", "run/deploy.py", kPython},
      {"run subfolder only", withBuiltIns({kShell}), {"deploy.sh"}, {"run"}, "deploy", "run",
       std::nullopt, {}},
      {"name with an extension", withBuiltIns({kShell}), {"run/deploy.ps1"}, {}, "deploy.ps1",
       "run", std::nullopt, {}},
      {"name with an extension, bare runner", withBuiltIns({bare}), {"run/deploy.ps1"}, {},
       "deploy.ps1", "run", "run/deploy.ps1", bare},
      {"extension holding a NUL", withBuiltIns({{"Cut", std::string(".sh\0x", 5), "sh %v"}, kShell}),
       {"start.sh"}, {}, "start", std::nullopt, "start.sh", kShell},
      {"same extension twice", withBuiltIns({kShell, {"Other", ".sh", "bash %v"}}), {"start.sh"},
       {}, "start", std::nullopt, "start.sh", kShell},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    for (const std::string& file : c.files)
      temp.write("module/" + file, "x");
    for (const std::string& folder : c.folders)
      temp.folder("module/" + folder);
    ScopedRunners table(c.table);
    AppModule module{"Module", temp.at("module"), "SCRIPT"};

    std::optional<Script> script = module.HasScript(c.name, c.subfolder);
    // A mismatch ends the test here, so foundFile can be dereferenced below once script holds a
    // value.
    ASSERT_EQ(script.has_value(), c.foundFile.has_value());
    if (!script)
      continue;
    EXPECT_EQ(script->Name, c.name);
    EXPECT_EQ(script->AbsPath, temp.at("module/" + *c.foundFile));
    EXPECT_TRUE(sameRunner(script->Runner, c.foundRunner)) << script->Runner.Name;
  }
}

TEST(HasScriptTest, FollowsLinksAndMakesThePathAbsolute) {
  TempFolder temp;
  temp.write("elsewhere/real.sh", "x");
  temp.link(temp.at("elsewhere/real.sh"), "app/web/start.sh");
  temp.link(temp.at("elsewhere/gone.sh"), "app/web/stop.sh");
  temp.link(temp.at("elsewhere"), "app/web/fix.sh");
  ScopedRunners table(withBuiltIns({kShell}));

  char* old = ::get_current_dir_name();
  ASSERT_EQ(::chdir(temp.path().c_str()), 0);
  // The module folder is relative, so the lookups must run before the working folder is changed
  // back. The dots and doubled slashes must be gone from the path found.
  AppModule module{"web", "app/./web/../web//", "SCRIPT"};
  std::optional<Script> start = module.HasScript("start");
  std::optional<Script> stop = module.HasScript("stop");
  std::optional<Script> fix = module.HasScript("fix");
  ASSERT_EQ(::chdir(old), 0);
  ::free(old);

  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->AbsPath, temp.at("app/web/start.sh"));  // the link, not its target
  EXPECT_FALSE(stop.has_value());                          // a dangling link is absent
  EXPECT_FALSE(fix.has_value());                           // a link to a folder is a folder
}

TEST(RunnerArgsTest, SplitsAtWhiteSpaceAndReplacesEveryPlaceholder) {
  using Fields = std::vector<std::string>;
  const std::string path = "/srv/My App/start.ps1";
  // Splitting comes before replacing, so the space in the path never splits an argument. The
  // template "%v%v %%v %" gives three fields: the path twice, a percent sign followed by the path,
  // since a doubled percent is no escape, and a lone percent sign. Quotes and backslashes are
  // ordinary characters.
  const std::pair<std::string, Fields> cases[] = {
      {"powershell -NoProfile -ExecutionPolicy Bypass -File %v",
       {"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", path}},
      {"cmd /c %v --log=%v.log", {"cmd", "/c", path, "--log=" + path + ".log"}},
      {" \t\n\v\f\r sh\t\t%v \r\n", {"sh", path}},
      {"a\xc2\xa0" "b\xc2\x85" "c\xe2\x80\x83" "d\xe3\x80\x80" "e\xe2\x80\xa8" "f",
       {"a", "b", "c", "d", "e", "f"}},
      {"\"quoted words\" 'single' back\\ slash", {"\"quoted", "words\"", "'single'", "back\\", "slash"}},
      {"%v", {path}},
      {"%v%v %%v %", {path + path, "%" + path, "%"}},
      {"run-without-path", {"run-without-path"}},
      {"bad\xff\xc2 bytes", {"bad\xff\xc2", "bytes"}},
      {"zero\xe2\x80\x8bwidth", {"zero\xe2\x80\x8bwidth"}},  // not white space
      {"", {}},
      {" \t \xc2\xa0 ", {}},
  };
  for (const auto& [commandTemplate, expected] : cases)
    EXPECT_EQ(runnerArgs(commandTemplate, path), expected) << commandTemplate;

  // What was inserted is neither expanded again nor split.
  EXPECT_EQ(runnerArgs("x=%v", "/a %v b"), Fields{"x=/a %v b"});
}

// Launches `script` alone, without a time limit, and waits for it.
Outcome runScript(const Script& script) {
  return runAlone<Outcome>(
      [&](const Launcher& via, OutcomeFinished finished) { script.Start(via, {}, finished); });
}

TEST(ScriptRunTest, LaunchesTheExpandedTemplate) {
  TempFolder temp;
  const std::string path = temp.script("my module/start.sh",
                                       "for a; do echo \"[$a]\"; done; echo oops >&2; exit 3\n");
  Script viaShell{"start", path, {"Shell", ".sh", "sh %v --log=%v.log"}};
  Outcome outcome = runScript(viaShell);
  // Both streams share one pipe, so oops follows the argument line in the same output. The path,
  // with its space, arrives inside a single argument.
  EXPECT_EQ(outcome.output, "[--log=" + path + ".log]\noops\n");
  EXPECT_EQ(outcome.error, "exit status 3");

  // Runs the file itself without arguments, so the loop prints nothing and only the standard error
  // line is left.
  Script itself{"start", path, {"Self", ".sh", "%v"}};
  EXPECT_EQ(runScript(itself).output, "oops\n");
}

TEST(ScriptRunTest, ReportsLaunchFailures) {
  TempFolder temp;
  const std::string path = temp.write("start.py", "print('hi')\n");
  // With PATH set to this empty folder, python cannot be found even on a machine that has it.
  const std::string empty = temp.folder("empty");
  const char* oldPath = ::getenv("PATH");
  // Copied, because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string savedPath = oldPath ? oldPath : "";
  ::setenv("PATH", empty.c_str(), 1);
  Outcome python = runScript({"start", path, kPython});
  Outcome blank = runScript({"start", path, {"Blank", ".py", " \t "}});
  // An absolute path needs no search in PATH, so this launch gets as far as the exec, which
  // refuses a file without execute permission.
  Outcome notProgram = runScript({"start", path, {"Self", ".py", "%v"}});
  ::setenv("PATH", savedPath.c_str(), 1);

  EXPECT_EQ(python.output, "");
  EXPECT_EQ(python.error, R"(exec: "python": executable file not found in $PATH)");
  EXPECT_EQ(blank.output, "");
  EXPECT_EQ(blank.error, "runner command is empty");
  EXPECT_EQ(notProgram.error, "fork/exec " + path + ": permission denied");
}

}  // namespace
