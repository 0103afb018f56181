/*
 * Launches real programs through a Supervisor and checks the output and error that come back,
 * along with what the child inherits and what stays behind in the parent. Most tests go through
 * launchInSet, directly or by way of runShell or expectToolFromPath, so each launch has a
 * Supervisor of its own. Several tests change state of the whole process, such as PATH, the
 * current folder, signal handling or descriptor 0, and put it back afterwards, so they must not
 * run side by side in one process.
 */
#include "process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include <gtest/gtest.h>

#include "supervisor.h"
#include "testkit.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // the change.
    if (const char* old = ::getenv(name))
      old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    // A variable that was absent is removed again, since leaving it empty would be a different
    // state.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Borrowed, not copied: the name must outlive this object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Makes `folder` the current folder for one test.
class ScopedFolder {
 public:
  // The old folder is read in the initializer, before chdir replaces it. The string comes from
  // malloc, so the destructor must free it, and only after going back.
  explicit ScopedFolder(const std::string& folder) : old_(::get_current_dir_name()) {
    EXPECT_EQ(::chdir(folder.c_str()), 0);
  }
  ~ScopedFolder() {
    EXPECT_EQ(::chdir(old_), 0);
    ::free(old_);
  }

 private:
  char* old_;
};

// Runs `fields` as the only member of a set of its own.
Outcome launchInSet(const std::vector<std::string>& fields, long long timeLimitSeconds = 0) {
  Supervisor set;
  // The callback captures by reference, which holds because await returns the Outcome before `set`
  // and `fields` go away.
  return set.await<Outcome>([&](Supervisor::Finished finished) {
    set.launch(fields, std::chrono::seconds(timeLimitSeconds), std::move(finished));
  });
}

// Names that start with a dot are the folder's own entries; the rest are descriptor numbers. With
// 0, 1 and 2 open the listing shows four, and one is taken off.
int countOpenDescriptors() {
  int count = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(folder))
    count += entry->d_name[0] != '.';
  ::closedir(folder);
  return count - 1;  // the listing's own descriptor
}

Outcome runShell(const std::string& body) {
  return launchInSet({"/bin/sh", "-c", body});
}

// What launching "tool" gives with PATH set to `path`.
struct PathCase {
  std::string path;
  Outcome expected;
};

void expectToolFromPath(std::span<const PathCase> cases) {
  for (const PathCase& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    // Lives for one pass of the loop, so the old PATH is back before the next case sets its own.
    ScopedVariable path("PATH", c.path);
    Outcome outcome = launchInSet({"tool"});
    EXPECT_EQ(outcome.output, c.expected.output);
    EXPECT_EQ(outcome.error, c.expected.error);
  }
}

TEST(LaunchProcessTest, ResolvesProgramsThroughPath) {
  TempFolder temp;
  temp.script("first/tool", "echo first\n");
  temp.script("second/tool", "echo second\n");
  // Without the execute bit this file must be passed over, as must the folder named tool below.
  temp.write("plain/tool", "#!/bin/sh\necho not executable\n", 0644);
  temp.folder("folder/tool");
  temp.script("cwd/tool", "echo from the current folder\n");
  // Declared after `temp`, so it is destroyed first and the process leaves the folder before
  // `temp` goes.
  ScopedFolder inside(temp.at("cwd"));

  const std::string refused = R"(exec: "tool": cannot run executable found relative to current directory)";
  const std::string missing = R"(exec: "tool": executable file not found in $PATH)";
  // An empty PATH has no entries and finds nothing, though the current folder holds a tool, while
  // an empty entry between or after colons means the current folder. The first hit decides: a
  // relative one is refused even if first/tool comes later, and with `first:.` the search ends
  // before the dot.
  const PathCase cases[] = {
      {temp.at("first") + ":" + temp.at("second"), {"first\n", std::nullopt}},
      {temp.at("plain") + ":" + temp.at("folder") + ":" + temp.at("second"), {"second\n", std::nullopt}},
      {temp.at("plain"), {"", missing}},
      {"", {"", missing}},
      {temp.at("plain") + "::" + temp.at("first"), {"", refused}},   // empty entry: current folder
      {temp.at("plain") + ":.", {"", refused}},
      {temp.at("plain") + ":", {"", refused}},                       // trailing empty entry
      {"../first", {"", refused}},
      {temp.at("first") + ":.", {"first\n", std::nullopt}},
  };
  expectToolFromPath(cases);
}

// As root, a PATH folder that another user could change gives no program;
// for anyone else it is searched as any other.
TEST(LaunchProcessTest, SkipsPathFoldersRootMustNotTrust) {
  TempFolder temp;
  const std::string bob = temp.at("bob");
  temp.script("bob/tool", "echo from bob\n");
  temp.script("second/tool", "echo second\n");
  // Giving the folder away succeeds for root alone; for others the call must fail, and the folder
  // stays with the user running the test.
  ASSERT_EQ(::chown(bob.c_str(), 4242, 4242), ::geteuid() == 0 ? 0 : -1);
  const bool root = ::geteuid() == 0;
  const std::string skipped = R"(exec: "tool": executable file not found in $PATH (skipped )" +
                              bob + ": belongs to user 4242)";
  const PathCase cases[] = {
      {bob + ":" + temp.at("second"), {root ? "second\n" : "from bob\n", std::nullopt}},
      {bob, root ? Outcome{"", skipped} : Outcome{"from bob\n", std::nullopt}},
  };
  expectToolFromPath(cases);
}

TEST(LaunchProcessTest, ReportsWhatTheSystemRefusesToStart) {
  TempFolder temp;
  const std::string unexecutable = temp.write("unexecutable", "#!/bin/sh\necho hi\n", 0644);
  // Executable, but with no #! line or program header. The error must reach the caller; the file
  // must not be handed to a shell instead.
  const std::string notProgram = temp.write("not-a-program", "just some words\n", 0755);
  const std::string folder = temp.folder("a folder");
  const std::pair<std::string, std::string> cases[] = {
      {unexecutable, "fork/exec " + unexecutable + ": permission denied"},
      {notProgram, "fork/exec " + notProgram + ": exec format error"},
      {folder, "fork/exec " + folder + ": permission denied"},
      {temp.at("missing"), "fork/exec " + temp.at("missing") + ": no such file or directory"},
  };
  for (const auto& [program, error] : cases) {
    Outcome outcome = launchInSet({program, "argument"});
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.error, error);
  }

  ScopedFolder inside(temp.path());
  EXPECT_EQ(launchInSet({"./missing"}).error, "fork/exec ./missing: no such file or directory");
  // A bare name fails in the search, so the message starts with exec: and escapes the line break;
  // names with a slash fail at the start, with fork/exec.
  EXPECT_EQ(launchInSet({"no\nsuch"}).error,
            R"(exec: "no\nsuch": executable file not found in $PATH)");
  // The explicit length keeps the NUL in the string. Cut there, the name would be sh, which could
  // well be found.
  EXPECT_EQ(launchInSet({std::string("sh\0x", 4)}).error,
            R"(exec: "sh\x00x": executable file not found in $PATH)");
  // An argument reaches a program as a NUL-ended string, so this one would arrive as `cut`; the
  // launch must fail instead.
  EXPECT_EQ(launchInSet({"/bin/echo", std::string("cut\0short", 9)}).error,
            "fork/exec /bin/echo: invalid argument");
}

TEST(LaunchProcessTest, PassesEachFieldAsOneArgument) {
  // "zero" becomes $0 and `for a` walks the rest, so four lines come out. $HOME stays as written
  // because no shell expands the fields.
  Outcome outcome = launchInSet(
      {"/bin/sh", "-c", "for a; do echo \"[$a]\"; done", "zero", "two words", "'q\"", "$HOME", ""});
  EXPECT_EQ(outcome.output, "[two words]\n['q\"]\n[$HOME]\n[]\n");
  EXPECT_EQ(outcome.error, std::nullopt);
}

TEST(LaunchProcessTest, ReportsExitStatusesAndSignals) {
  // $$ is the launched shell itself, so the signal ends the direct child. Output written before
  // that must be kept.
  const std::pair<std::string, Outcome> cases[] = {
      {"printf oops; exit 3", {"oops", "exit status 3"}},
      {"echo fine", {"fine\n", std::nullopt}},
      {"exit 255", {"", "exit status 255"}},
      {"echo dying; kill -KILL $$", {"dying\n", "signal: killed"}},
      {"kill -SEGV $$", {"", "signal: segmentation fault"}},
      {"kill -TERM $$", {"", "signal: terminated"}},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    Outcome outcome = runShell(body);
    EXPECT_EQ(outcome.output, expected.output);
    EXPECT_EQ(outcome.error, expected.error);
  }
}

TEST(LaunchProcessTest, ReadsExitStatusesWhenSigchldWasIgnored) {
  // As when the tool's parent ignored SIGCHLD: children would be reaped
  // unseen and every failure would look like success.
  ::signal(SIGCHLD, SIG_IGN);
  Outcome outcome = runShell("exit 3");
  ::signal(SIGCHLD, SIG_DFL);
  EXPECT_EQ(outcome.error, "exit status 3");
}

TEST(LaunchProcessTest, CapturesBothStreamsInTheOrderWritten) {
  Outcome outcome = runShell("echo one; echo two >&2; printf three; echo ' four' >&2");
  EXPECT_EQ(outcome.output, "one\ntwo\nthree four\n");

  // Megabytes on both streams at once must neither block the child nor get lost.
  outcome = runShell(
      "head -c 5000000 /dev/zero | tr '\\0' o & head -c 5000000 /dev/zero | tr '\\0' e >&2; wait");
  // The two writers may mix in any order, so just the amounts are checked: 10000000 bytes in
  // total, 5000000 of them o, which leaves the same number for the other stream.
  ASSERT_EQ(outcome.output.size(), 10000000u);
  const std::string text = outcome.output.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), 'o'), 5000000);
  EXPECT_EQ(outcome.error, std::nullopt);
}

TEST(LaunchProcessTest, KeepsLargeOutputsByteForByte) {
  std::string expected;
  for (int i = 1; i <= 2000000; ++i)
    expected += std::to_string(i) + '\n';
  Outcome outcome = launchInSet({"seq", "1", "2000000"});
  // The numbers take 12888896 digits and 2000000 line ends, 14888896 bytes in all.
  ASSERT_EQ(outcome.output.size(), expected.size());
  EXPECT_TRUE(outcome.output == expected);  // no diff of 15 MB on failure
}

TEST(LaunchProcessTest, GivesTheChildOnlyNullInputAndOnePipe) {
  // A descriptor the tool holds open without close-on-exec, as libraries do.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  Outcome listing = launchInSet({"/bin/ls", "/proc/self/fd"});
  // ls itself holds 3 open while it lists the folder.
  EXPECT_EQ(listing.output, "0\n1\n2\n3\n");
  ::close(stray);

  // Whatever the tool's own input holds must not reach the child.
  int typed[2];
  ASSERT_EQ(::pipe(typed), 0);
  // Six bytes fit in the pipe's buffer, so the write does not block although nobody reads yet.
  ASSERT_EQ(::write(typed[1], "typed\n", 6), 6);
  ::close(typed[1]);
  int savedInput = ::dup(0);
  ::dup2(typed[0], 0);
  ::close(typed[0]);
  // The paths name $$ because readlink's own output inside $( ) is another pipe; the shell's
  // descriptors are the ones to compare.
  Outcome links = runShell(
      "readlink /proc/$$/fd/0; [ \"$(readlink /proc/$$/fd/1)\" = \"$(readlink /proc/$$/fd/2)\" ] && echo same");
  // With null input cat prints nothing and read fails with 1; a leaked input would show `typed`.
  Outcome reading = runShell("cat; read line; echo read=$?");
  ::dup2(savedInput, 0);
  ::close(savedInput);
  EXPECT_EQ(links.output, "/dev/null\nsame\n");
  EXPECT_EQ(reading.output, "read=1\n");
}

TEST(LaunchProcessTest, GivesTheChildDefaultSignalHandling) {
  // The tool ignores SIGPIPE and a caller may block signals; neither must
  // reach the child, or pipelines in scripts misbehave.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &blocked, &old);
  // If the child inherited the ignored SIGPIPE, yes would get a write error once head exits and
  // its complaint would land in the output.
  Outcome pipeline = runShell("yes | head -n 1");
  // A blocked mask passes through exec. SIGTERM would then stay pending and the shell would go on
  // to print `survived`.
  Outcome terminated = runShell("kill -TERM $$; echo survived");
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ::signal(SIGPIPE, SIG_DFL);

  EXPECT_EQ(pipeline.output, "y\n");
  EXPECT_EQ(pipeline.error, std::nullopt);
  EXPECT_EQ(terminated.output, "");
  EXPECT_EQ(terminated.error, "signal: terminated");
}

TEST(LaunchProcessTest, WaitsForEveryWriterOfThePipe) {
  // The shell exits at once while its background part still holds the pipe, so the output must end
  // when the last writer closes it, not when the child exits.
  Outcome outcome = runShell("(sleep 0.2; echo late) & echo early");
  EXPECT_EQ(outcome.output, "early\nlate\n");
}

TEST(LaunchProcessTest, LeavesNoChildOrDescriptorBehind) {
  // The launches below end in four ways: success, a failing exit, a failed start and a failed
  // search. None may leave a descriptor open.
  const int before = countOpenDescriptors();
  runShell("echo hi");
  runShell("exit 4");
  launchInSet({"/nonexistent/program"});
  launchInSet({"qlane-no-such-program-anywhere"});
  EXPECT_EQ(countOpenDescriptors(), before);
  errno = 0;
  // With WNOHANG a running child would give 0 and an unreaped one its id; -1 with ECHILD means
  // there are no children left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
