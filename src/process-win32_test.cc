#include "process.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <regex>

#include <gtest/gtest.h>

#include "supervisor.h"
#include "system.h"
#include "testkit.h"
#include "win32_text.h"

namespace {

// Runs `fields` as the only member of a set of its own.
Outcome launchInSet(const std::vector<std::string>& fields, long long timeLimitSeconds = 0) {
  Supervisor set;
  return set.await<Outcome>([&](Supervisor::Finished finished) {
    set.launch(fields, std::chrono::seconds(timeLimitSeconds), std::move(finished));
  });
}

// Sets an environment variable, or removes it with nothing, for one test
// and puts the old state back.
class ScopedVariable {
 public:
  ScopedVariable(const std::string& name, const std::optional<std::string>& value)
      : name_(toWide(name)) {
    wchar_t buffer[32767];
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(name_.c_str(), buffer, 32767);
    if (length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
      old_ = std::wstring(buffer, length);
    ::SetEnvironmentVariableW(name_.c_str(), value ? toWide(*value).c_str() : nullptr);
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// Makes `folder` the current folder for one test.
class ScopedFolder {
 public:
  explicit ScopedFolder(const std::string& folder) {
    wchar_t old[MAX_PATH];
    old_.assign(old, ::GetCurrentDirectoryW(MAX_PATH, old));
    EXPECT_TRUE(::SetCurrentDirectoryW(toWide(folder).c_str()));
  }
  ~ScopedFolder() { ::SetCurrentDirectoryW(old_.c_str()); }

 private:
  std::wstring old_;
};

// Copies the argument-printing child into the folder under `relative`.
std::string copyChild(const TempFolder& temp, const std::string& relative) {
  const std::string target = temp.at(relative);
  temp.folder(relative.substr(0, relative.find_last_of('\\') + 1));
  EXPECT_TRUE(::CopyFileW(toWide(QLANE_ECHO_ARGS).c_str(), toWide(target).c_str(), FALSE));
  return target;
}

TEST(LaunchProcessWin32Test, EachFieldComesBackThroughTheChildsOwnParsing) {
  TempFolder temp;
  const std::string child = copyChild(temp, "a folder\\echo args.exe");
  const std::vector<std::string> fields = {
      "plain",       "two words",         "tab\there",    "",
      "say \"hi\"",  "\"",                "a\\\"b",       "a\\\\\"b",
      "trailing\\",  "C:\\with blank\\",  "mid\\\\dle",   "\\\\server\\share",
      "&|<>^%PATH%", "grüße 日本",        "new\nline",    "'single'",
  };
  std::vector<std::string> launched = {child};
  std::string expected;
  for (const std::string& field : fields) {
    launched.push_back(field);
    expected += "[" + field + "]\n";
  }
  Outcome outcome = launchInSet(launched);
  EXPECT_EQ(outcome.output, expected);
  EXPECT_EQ(outcome.error, std::nullopt);
}

TEST(LaunchProcessWin32Test, ResolvesProgramsByTheWindowsRules) {
  TempFolder temp;
  temp.script("first\\tool.bat", "echo first\r\n");
  temp.script("second\\tool.bat", "echo second\r\n");
  temp.script("second\\tool.cmd", "echo second cmd\r\n");
  temp.write("plain\\tool", "echo no extension\r\n");
  temp.folder("folder\\tool.bat");
  temp.script("cwd\\tool.bat", "echo current folder\r\n");
  temp.script("cwd\\sub\\tool.bat", "echo relative entry\r\n");
  temp.folder("empty");
  const std::string first = temp.at("first"), second = temp.at("second");

  struct Case {
    std::string name;
    std::string folder;  // the current folder, inside the temporary one
    std::string path;
    std::optional<std::string> pathext;
    bool noCurrentFolder;
    std::string program;
    Outcome expected;
  };
  const std::string refused =
      R"(exec: "tool": cannot run executable found relative to current directory)";
  const std::string missing = R"(exec: "tool": executable file not found in %PATH%)";
  const Case cases[] = {
      {"PATH order", "empty", first + ";" + second, std::nullopt, false, "tool",
       {"first\r\n", std::nullopt}},
      {"files without a listed extension and folders are passed over", "empty",
       temp.at("plain") + ";" + temp.at("folder") + ";;" + second, std::nullopt, false, "tool",
       {"second\r\n", std::nullopt}},
      {"PATHEXT picks the extensions", "empty", second, ".CMD", false, "tool",
       {"second cmd\r\n", std::nullopt}},
      {"letter case does not matter", "empty", first, std::nullopt, false, "TOOL",
       {"first\r\n", std::nullopt}},
      {"a name with its extension", "empty", second, std::nullopt, false, "tool.cmd",
       {"second cmd\r\n", std::nullopt}},
      {"nothing found", "empty", temp.at("plain"), std::nullopt, false, "tool", {"", missing}},
      {"the current folder is refused", "cwd", second, std::nullopt, false, "tool",
       {"", refused}},
      {"unless PATH leads to the same file", "cwd", temp.at("cwd"), std::nullopt, false, "tool",
       {"current folder\r\n", std::nullopt}},
      {"or the current folder is left out", "cwd", second, std::nullopt, true, "tool",
       {"second\r\n", std::nullopt}},
      {"a relative PATH entry is refused", "cwd", "sub;" + second, std::nullopt, true, "tool",
       {"", refused}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFolder inside(temp.at(c.folder));
    ScopedVariable path("PATH", c.path);
    ScopedVariable pathext("PATHEXT", c.pathext);
    ScopedVariable noCurrentFolder("NoDefaultCurrentDirectoryInExePath",
                                   c.noCurrentFolder ? std::optional<std::string>("")
                                                     : std::nullopt);
    Outcome outcome = launchInSet({c.program});
    EXPECT_EQ(outcome.output, c.expected.output);
    EXPECT_EQ(outcome.error, c.expected.error);
  }
}

TEST(LaunchProcessWin32Test, HandsBatchFilesTheirArgumentsWholeAndInert) {
  TempFolder temp;
  // The batch file changes the variable before it shows its arguments: an
  // argument that was expanded on the way in shows the outer value.
  const std::string script = temp.script("odd & name (1)\\show 100%.bat",
                                         "set QLANE_PROBE=inner\r\n"
                                         "echo %1\r\necho %2\r\necho %3\r\necho %4\r\n"
                                         "echo %5\r\necho %6\r\necho %7\r\necho %8\r\n");
  ScopedVariable probe("QLANE_PROBE", "outer");
  Outcome outcome = launchInSet({script, "plain", "two words", "say \"hi\"", "a&b",
                                   "%QLANE_PROBE%", "x|y^", "!v!", ""});
  // Wine's cmd.exe expands variables again in what "%5" gives; Windows
  // shows it as it came.
  std::string expected =
      "plain\r\n\"two words\"\r\n\"say \"\"hi\"\"\"\r\n\"a&b\"\r\n"
      "\"%QLANE_PROBE%\"\r\n\"x|y^\"\r\n\"!v!\"\r\n\"\"\r\n";
  if (outcome.output.text().find("\"inner\"") != std::string::npos)
    expected.replace(expected.find("%QLANE_PROBE%"), 13, "inner");
  EXPECT_EQ(outcome.output, expected);
  EXPECT_EQ(outcome.error, std::nullopt);

  // cmd.exe would end the command at a line break.
  outcome = launchInSet({script, "one\ntwo"});
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.error.value_or("").rfind("fork/exec " + script + ": ", 0), 0u);
}

TEST(LaunchProcessWin32Test, ReportsExitStatusesAndLaunchFailures) {
  TempFolder temp;
  const std::string child = copyChild(temp, "bin\\child.exe");
  const std::string failing = temp.script("failing.bat", "echo oops\r\nexit /b 3\r\n");
  const std::pair<std::vector<std::string>, Outcome> cases[] = {
      {{child, "--exit=3"}, {"[--exit=3]\n", "exit status 3"}},
      {{child, "--exit=65535"}, {"[--exit=65535]\n", "exit status 65535"}},
      {{child, "--exit=65536"}, {"[--exit=65536]\n", "exit status 0x10000"}},
      {{child, "--exit=0xC0000005"}, {"[--exit=0xC0000005]\n", "exit status 0xc0000005"}},
      {{failing}, {"oops\r\n", "exit status 3"}},
      {{"qlane-no-such-program"},
       {"", R"(exec: "qlane-no-such-program": executable file not found in %PATH%)"}},
      {{temp.at("bin\\child")}, {"", std::nullopt}},  // the extension is added
  };
  for (const auto& [fields, expected] : cases) {
    SCOPED_TRACE(fields.back());
    Outcome outcome = launchInSet(fields);
    EXPECT_EQ(outcome.output, expected.output);
    EXPECT_EQ(outcome.error, expected.error);
  }

  // What the system refuses to start carries its own message, in the
  // tool's lower case, with the path in place of the message's insert. A
  // missing batch file is refused by the system too, not by cmd.exe.
  const std::string notes = temp.write("notes.txt", "just words\r\n");
  for (const std::string& program :
       {notes, temp.at("gone.exe"), temp.at("gone.bat"), temp.at("gone.CMD")}) {
    SCOPED_TRACE(program);
    Outcome outcome = launchInSet({program});
    EXPECT_EQ(outcome.output, "");
    std::string error = outcome.error.value_or("");
    const std::string prefix = "fork/exec " + program + ": ";
    ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size());
    for (size_t at; (at = error.find(program, prefix.size())) != std::string::npos;)
      error.erase(at, program.size());
    EXPECT_EQ(error.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ%\r\n", prefix.size()),
              std::string::npos)
        << error;
  }
}

// Nobody may be there to answer the system's dialog for a crash or a
// missing DLL: the program ends at once with the exception's code, well
// within its time limit. Wine shows no such dialog in the tests' setup
// whatever the tool does; Windows does unless the tool turns it off.
TEST(LaunchProcessWin32Test, ACrashOrAMissingDllEndsTheProgramAtOnce) {
  TempFolder temp;
  const std::string child = copyChild(temp, "child.exe");
  const std::string needsDll = temp.at("needs dll.exe");
  ASSERT_TRUE(::CopyFileW(toWide(QLANE_NEEDS_DLL).c_str(), toWide(needsDll).c_str(), FALSE));
  // The DLL lies in the build's folder, where the system would look too.
  ScopedFolder away(temp.path());
  // As the tool does at its start; its programs inherit the mode.
  turnOffErrorDialogs();
  const std::pair<std::vector<std::string>, Outcome> cases[] = {
      {{child, "--crash"}, {"[--crash]\n", "exit status 0xc0000005"}},
      {{needsDll}, {"", "exit status 0xc0000135"}},
  };
  for (const auto& [fields, expected] : cases) {
    SCOPED_TRACE(fields.back());
    const auto started = std::chrono::steady_clock::now();
    Outcome outcome = launchInSet(fields, 60);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(outcome.error, expected.error);
    EXPECT_EQ(outcome.output.text().rfind(expected.output.text(), 0), 0u) << outcome.output.text();
  }
}

// cmd.exe takes a command line of 8191 characters at most: a longer one is
// refused before anything starts.
TEST(LaunchProcessWin32Test, RefusesABatchCommandLineBeyondCmdsLimit) {
  TempFolder temp;
  const std::string marker = temp.at("ran");
  const std::string script = temp.script("long.bat", "echo ran> \"" + marker + "\"\r\n");
  const size_t fixed = batchCommandLine(script, {"a"})->size() - 1;
  const std::string over(8192 - fixed, 'a');
  ASSERT_EQ(batchCommandLine(script, {over})->size(), 8192u);
  Outcome outcome = launchInSet({script, over});
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.error, "fork/exec " + script +
                               ": the command line for cmd.exe is 8192 characters long, beyond "
                               "its limit of 8191");
  EXPECT_EQ(::GetFileAttributesW(toWide(marker).c_str()), INVALID_FILE_ATTRIBUTES);

  outcome = launchInSet({script, std::string(8000 - fixed, 'a')});
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_NE(::GetFileAttributesW(toWide(marker).c_str()), INVALID_FILE_ATTRIBUTES);
}

// Whoever could guess the output pipe's name could make it first and read
// or write a child's output: each launch names its pipe at random.
TEST(LaunchProcessWin32Test, NamesEachOutputPipeAtRandom) {
  TempFolder temp;
  const std::string child = copyChild(temp, "child.exe");
  std::string names[2];
  for (std::string& name : names) {
    const std::string output = launchInSet({child, "--pipe-name"}).output.text();
    name = output.substr(0, output.find('\n'));
  }
  if (names[0] == "pipe: ?")
    GTEST_SKIP() << "this system does not name a pipe to the program that writes to it";
  for (const std::string& name : names)
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(pipe: \\qlane-[0-9a-f]{32})"))) << name;
  EXPECT_NE(names[0], names[1]);
}

// Windows opens "wrap.cmd." as "wrap.cmd", so it is a batch file and gets
// the quoting that keeps its arguments inert.
TEST(LaunchProcessWin32Test, RunsANameEndingInDotsAndBlanksAsTheBatchFileItOpens) {
  TempFolder temp;
  const std::string script = temp.script("wrap.cmd", "echo %1\r\n");
  Outcome outcome = launchInSet({script + ". .", "a&b"});
  EXPECT_EQ(outcome.output, "\"a&b\"\r\n");
  EXPECT_EQ(outcome.error, std::nullopt);
}

TEST(LaunchProcessWin32Test, GivesTheChildNullInputAndOnePipeForBothStreams) {
  TempFolder temp;
  const std::string child = copyChild(temp, "child.exe");
  EXPECT_EQ(launchInSet({child, "--read-input"}).output, "input: 0 bytes\n[--read-input]\n");

  const std::string both =
      temp.script("both.bat", "echo one\r\necho two 1>&2\r\necho three\r\n");
  Outcome outcome = launchInSet({both});
  EXPECT_EQ(outcome.output, "one\r\ntwo \r\nthree\r\n");
  EXPECT_EQ(outcome.error, std::nullopt);
}

// The CPU time this process has used so far.
std::chrono::milliseconds cpuTime() {
  FILETIME created, exited, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ticks = [](const FILETIME& time) {
    return static_cast<long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  };
  return std::chrono::milliseconds((ticks(kernel) + ticks(user)) / 10000);
}

// Whether this process can send Ctrl-Break to a console group: Windows can
// from a console, Wine cannot.
bool ctrlBreakCanBeSent(const std::string& child) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::wstring line = L"child --sleep";
  if (!::CreateProcessW(toWide(child).c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process))
    return false;
  const bool sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId);
  ::TerminateProcess(process.hProcess, 0);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return sent;
}

// A time limit first asks the child's console group to end with Ctrl-Break,
// as an interruption does, and ends the job after the grace; where no
// Ctrl-Break can be sent (the tool has no console, or under Wine), nothing
// would hear one and the job is ended at once. A job that outlives its
// child is waited for without spinning.
TEST(LaunchProcessWin32Test, TimeLimitSendsCtrlBreakThenEndsTheJobAfterACalmGrace) {
  TempFolder temp;
  const std::string child = copyChild(temp, "child.exe");
  const bool breakCanBeSent = ctrlBreakCanBeSent(child);
  // Which of the two ways this run checks, for the one reading the log.
  std::printf("time limit: %s\n", breakCanBeSent ? "Ctrl-Break sent, job ended after the grace"
                                                 : "no Ctrl-Break possible, job ended at once");
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome = launchInSet({child, "--await-break"}, 1);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcome.output, breakCanBeSent ? "[--await-break]\nctrl-break\n" : "[--await-break]\n");
  EXPECT_EQ(outcome.error, "time limit exceeded (1s)");
  // Waiting out the grace would take the limit and the grace's 3 s at least.
  EXPECT_LT(took, std::chrono::seconds(4));

  // The child ends at Ctrl-Break; a sleeper it left in the job keeps the
  // grace going until the job is ended. Spinning on the exited child's
  // handle would burn the grace's 3 s of CPU time.
  const auto before = cpuTime();
  outcome = launchInSet({child, "--leave-sleeper", "--await-break"}, 1);
  EXPECT_LT(cpuTime() - before, std::chrono::milliseconds(1000));
  EXPECT_EQ(outcome.output, breakCanBeSent ? "[--leave-sleeper]\n[--await-break]\nctrl-break\n"
                                           : "[--leave-sleeper]\n[--await-break]\n");
  EXPECT_EQ(outcome.error, "time limit exceeded (1s)");
}

}  // namespace
