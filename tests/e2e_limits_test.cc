// Time limits on scripts, the operator's interruptions and job control, run
// through the built tool; and system calls interrupted by signals, which
// must never change a result.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "disk.h"
#include "testkit.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::AnyOf;
using testing::HasSubstr;
using testing::Not;

class ShellInstallation : public Sandbox {
 public:
  ShellInstallation() {
    write("runners/sh.yml", "name: Shell Script\nextension: .sh\nrunner: sh %v\n");
  }

  std::string read(const std::string& relative) const {
    return readWholeFile(at(relative), 1 << 20).value_or("");
  }

  // Whether the process whose number the script wrote to `relative` still
  // runs. One that has ended but waits for its new parent to reap it counts
  // as ended.
  bool isAlive(const std::string& relative) const {
    const std::string pid = read(relative);
    if (pid.empty())
      return false;
    const std::string status =
        readWholeFile("/proc/" + std::to_string(std::stoi(pid)) + "/stat", 1 << 16).value_or("");
    const size_t nameEnd = status.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < status.size() &&
           status[nameEnd + 2] != 'Z';
  }

  // Whether that process still runs after a second (a busy machine may take
  // that long to end a killed one).
  bool staysAlive(const std::string& relative) const {
    for (int i = 0; i < 20 && isAlive(relative); ++i)
      std::this_thread::sleep_for(milliseconds(50));
    return isAlive(relative);
  }

  // Waits up to ten seconds for a script to write `relative`.
  bool waitFor(const std::string& relative) const {
    for (int i = 0; i < 200; ++i) {
      if (!read(relative).empty())
        return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }
};

// The tool started in the background, in a process group of its own as a
// shell with job control starts it, its streams going to files (outNAME.txt
// and errNAME.txt for a `name`); or its standard output into a pipe that the
// test reads only when it finishes, as a reader that lags would. `variables`
// are added to its environment.
class StartedTool {
 public:
  enum class Output { kFile, kLaggingReader };

  StartedTool(const ShellInstallation& tool, const std::vector<std::string>& args,
              Output output = Output::kFile,
              const std::map<std::string, std::string>& variables = {},
              const std::string& name = "")
      : tool_(tool), out_("out" + name + ".txt"), err_("err" + name + ".txt") {
    int pipeEnds[2] = {-1, -1};
    if (output == Output::kLaggingReader) {
      EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
      reader_ = pipeEnds[0];
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output == Output::kLaggingReader)
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, tool.at(out_).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, tool.at(err_).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, tool.path().c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> argv = {tool.binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
      pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      if (variables.count(entry.substr(0, entry.find('='))) == 0)
        environment.push_back(entry);
    }
    for (const auto& [variable, value] : variables)
      environment.push_back(variable + "=" + value);
    std::vector<char*> entries;
    for (std::string& entry : environment)
      entries.push_back(entry.data());
    entries.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, pointers.data(),
                            entries.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipeEnds[1] >= 0)
      ::close(pipeEnds[1]);
  }
  ~StartedTool() {
    if (reader_ >= 0)
      ::close(reader_);
  }

  void signal(int number) const { ::kill(pid_, number); }
  pid_t pid() const { return pid_; }
  // What it has written to its output file so far.
  std::string out() const { return tool_.read(out_); }

  // Whether the tool stopped within ten seconds: it stops whether or not
  // anyone reads its report, so a busy machine only makes it later.
  bool stopped() const {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WUNTRACED | WNOHANG) == pid_)
        return WIFSTOPPED(status);
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }

  RunResult finish() const {
    RunResult result;
    // A lagging reader reads only now; the tool ends once it has.
    if (reader_ >= 0) {
      char buffer[1 << 16];
      ssize_t got;
      while ((got = ::read(reader_, buffer, sizeof buffer)) != 0) {
        if (got > 0)
          result.out.append(buffer, static_cast<size_t>(got));
        else if (errno != EINTR)
          break;
      }
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (reader_ < 0)
      result.out = tool_.read(out_);
    result.err = tool_.read(err_);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  const ShellInstallation& tool_;
  const std::string out_;
  const std::string err_;
  pid_t pid_ = -1;
  int reader_ = -1;
};

std::string failedLine(const std::string& text) { return kRedSeq + text + "\n" + kResetSeq; }

TEST(TimeLimitTest, EndsTheScriptAndWhatItStartedAndGoesOn) {
  ShellInstallation tool;
  tool.write("config/app/config.yml", "timeout: 1s\n");
  tool.write("config/app/a-hang/start.sh",
             "echo before\nsleep 30 &\necho $! > child.pid\nsleep 30\necho never\n");
  tool.write("config/app/b-own/config.yml", "timeout: 1m\n");
  tool.write("config/app/b-own/start.sh", "sleep 1.3\necho own limit\n");
  tool.write("config/app/c-none/config.yml", "timeout: 0\n");
  tool.write("config/app/c-none/start.sh", "sleep 1.3\necho no limit\n");
  tool.write("config/app/d-bad/config.yml", "timeout: 1.5m\n");
  tool.write("config/app/d-bad/start.sh", "echo ran > ran.txt\n");
  // A daemon in a session of its own survives, even holding the output.
  tool.write("config/app/e-daemon/start.sh",
             "setsid sleep 30 &\necho $! > daemon.pid\necho started\nsleep 30\n");
  RunResult result = tool.run({"app", "start"});
  const bool daemonAlive = tool.isAlive("daemon.pid");
  if (daemonAlive)
    ::kill(std::stoi(tool.read("daemon.pid")), SIGKILL);

  EXPECT_EQ(result.out, "▸ app\n"
                        "├─ ⏳ a-hang start\n" +
                            failedLine("├─ ✗ a-hang start: time limit exceeded (1s)") +
                            "│    before\n"
                            "├─ ⏳ b-own start\n"
                            "├─ ✓ b-own start\n"
                            "│    own limit\n"
                            "├─ ⏳ c-none start\n"
                            "├─ ✓ c-none start\n"
                            "│    no limit\n"
                            "├─ ⏳ d-bad start\n" +
                            failedLine("├─ ✗ d-bad start: bad timeout \"1.5m\"") +
                            "└─ ⏳ e-daemon start\n" +
                            failedLine("└─ ✗ e-daemon start: time limit exceeded (1s)") +
                            "     started\n");
  EXPECT_EQ(result.err, failedLine("Done: 2 succeeded, 3 failed") +
                            failedLine("3 of 5 action(s) failed"));
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(tool.staysAlive("child.pid"));
  EXPECT_EQ(tool.read("ran.txt"), "");
  EXPECT_TRUE(daemonAlive);
}

// In a fallback each script gets the whole limit; a stop that passes it
// leaves the module alone.
TEST(TimeLimitTest, AppliesToEachScriptOfAFallback) {
  ShellInstallation tool;
  tool.write("config/app/config.yml", "timeout: 2\n");
  tool.write("config/app/slow/stop.sh", "sleep 1.2\necho stopped\n");
  tool.write("config/app/slow/start.sh", "sleep 1.2\necho started\n");
  tool.write("config/app/stuck/stop.sh", "trap '' TERM\necho stopping\nsleep 30\n");
  tool.write("config/app/stuck/start.sh", "echo started > started.txt\n");
  const auto began = steady_clock::now();
  RunResult result = tool.run({"app", "fix"});
  const auto took = steady_clock::now() - began;

  EXPECT_EQ(result.out, "▸ app\n"
                        "├─ ⏳ slow fix\n"
                        "├─ ✓ slow fix\n"
                        "│    stopped\n"
                        "│    started\n"
                        "└─ ⏳ stuck fix\n" +
                            failedLine("└─ ✗ stuck fix: time limit exceeded (2s)") +
                            "     stopping\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(tool.read("started.txt"), "");
  // A group that ignores the request to end is ended after the grace.
  EXPECT_LT(took, std::chrono::seconds(12));
}

TEST(InterruptionTest, PassesTheSignalOnAndStopsTheRun) {
  struct Case {
    int signal;
    std::string name;
  };
  const Case cases[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}, {SIGQUIT, "QUIT"}};
  for (const Case& c : cases) {
    ShellInstallation tool;
    tool.write("config/app/a/start.sh",
               "trap 'echo got " + c.name + "; exit 3' " + c.name +
                   "\necho before\nsleep 30 &\necho $! > child.pid\nsleep 30 & wait\n");
    tool.write("config/app/b/start.sh", "echo ran > ran.txt\n");
    StartedTool started(tool, {"app", "start"});
    ASSERT_TRUE(tool.waitFor("child.pid"));
    started.signal(c.signal);
    RunResult result = started.finish();

    EXPECT_EQ(result.out, "▸ app\n"
                          "├─ ⏳ a start\n" +
                              failedLine("├─ ✗ a start: interrupted") +
                              "│    before\n"
                              "│    got " + c.name + "\n")
        << c.name;
    EXPECT_EQ(result.err, failedLine("Done: 0 succeeded, 1 failed") + failedLine("interrupted"))
        << c.name;
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(tool.read("ran.txt"), "") << c.name;
    EXPECT_FALSE(tool.staysAlive("child.pid")) << c.name;
  }
}

// Only the operator's Ctrl-C again ends the grace early; a closed terminal
// sends its hang-up twice, which must not cut the summary short. Either
// way the group is gone and the summary written.
TEST(InterruptionTest, SecondCtrlCEndsTheGraceAndTheSummaryStillComes) {
  struct Case {
    int first;
    int second;
    bool hurried;
  };
  const Case cases[] = {{SIGINT, SIGINT, true}, {SIGTERM, SIGINT, true}, {SIGHUP, SIGHUP, false}};
  for (const Case& c : cases) {
    ShellInstallation tool;
    tool.write("config/app/a/start.sh",
               "trap '' INT TERM HUP\necho $$ > script.pid\nsleep 30\n");
    StartedTool started(tool, {"app", "start"});
    ASSERT_TRUE(tool.waitFor("script.pid"));
    const auto began = steady_clock::now();
    started.signal(c.first);
    std::this_thread::sleep_for(milliseconds(300));
    started.signal(c.second);
    RunResult result = started.finish();
    const auto took = steady_clock::now() - began;

    if (c.hurried)
      EXPECT_LT(took, std::chrono::seconds(2)) << c.first;
    else
      EXPECT_GE(took, std::chrono::seconds(3)) << c.first;
    EXPECT_EQ(result.out, "▸ app\n└─ ⏳ a start\n" + failedLine("└─ ✗ a start: interrupted"))
        << c.first;
    EXPECT_EQ(result.err, failedLine("Done: 0 succeeded, 1 failed") + failedLine("interrupted"))
        << c.first;
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(tool.staysAlive("script.pid")) << c.first;
  }
}

// The terminal's stop key reaches the tool's group alone; the script's group
// must stop and go on with it.
TEST(InterruptionTest, ScriptStopsAndContinuesWithTheTool) {
  ShellInstallation tool;
  tool.write("config/app/a/start.sh",
             "i=0\nwhile [ $i -lt 100 ]; do echo $i >> ticks; i=$((i+1)); sleep 0.05; done\n");
  StartedTool started(tool, {"app", "start"});
  ASSERT_TRUE(tool.waitFor("ticks"));
  started.signal(SIGTSTP);
  ASSERT_TRUE(started.stopped());
  std::this_thread::sleep_for(milliseconds(200));
  const std::string whenStopped = tool.read("ticks");
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(tool.read("ticks"), whenStopped);
  started.signal(SIGCONT);
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_NE(tool.read("ticks"), whenStopped);
  started.signal(SIGTERM);
  EXPECT_EQ(started.finish().status, 1);
}

// The orphans of a script's group come to the tool, as the first process of
// its own PID namespace (a container's entry point) and below an init that
// never reaps them, here a first process that waits for the tool alone. The
// tool reaps them, so that a group is gone when its processes are, and the
// limit ends the check without waiting out the grace of a group that is
// only zombies.
TEST(TimeLimitTest, ReapsTheOrphansOfTheGroupUnderAnyInit) {
  if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "needs root and unshare";
  const std::vector<std::string> slowInit = {
      "/usr/bin/python3", "-c",
      "import subprocess, sys; sys.exit(subprocess.run(sys.argv[1:]).returncode)"};
  for (const std::vector<std::string>& init : {std::vector<std::string>{}, slowInit}) {
    ShellInstallation tool;
    tool.write("config/app/a/check.sh", "sleep 30 &\nwait\n");
    tool.write("config/app/a/config.yml", "timeout: 1s\n");
    std::vector<std::string> command = {"/usr/bin/unshare", "--pid", "--fork"};
    command.insert(command.end(), init.begin(), init.end());
    command.insert(command.end(), {"./qlane", "app", "check"});
    RunOptions options;
    options.workingFolder = tool.path();
    const auto began = steady_clock::now();
    const RunResult result = runProgram(command, options);
    const auto took = steady_clock::now() - began;
    if (result.status != 1 && result.err.find("unshare") != std::string::npos)
      GTEST_SKIP() << result.err;
    EXPECT_THAT(result.out, HasSubstr(failedLine("└─ ✗ a check: time limit exceeded (1s)")))
        << init.size();
    // The grace a group that ignores its end gets is three seconds more.
    EXPECT_LT(took, std::chrono::milliseconds(3900)) << init.size();
  }
}

// A tree whose first check prints 2 MB, more than a pipe holds: a reader
// that lags keeps most of that report waiting while the second check runs.
class LaggedTree : public ShellInstallation {
 public:
  explicit LaggedTree(const std::string& secondCheck, const std::string& secondLimit = "") {
    write("config/app/a/check.sh", "yes " + std::string(99, 'x') + " | head -n 20000\n");
    write("config/app/b/check.sh", secondCheck);
    if (!secondLimit.empty())
      write("config/app/b/config.yml", "timeout: " + secondLimit + "\n");
  }
};

// Sets QLANE_CHECK_JOBS for the tools a test starts, or unsets it with "".
void setJobs(const std::string& jobs) {
  if (jobs.empty())
    ::unsetenv("QLANE_CHECK_JOBS");
  else
    ::setenv("QLANE_CHECK_JOBS", jobs.c_str(), 1);
}

// Who reads the report, and when, changes no verdict: a check that ended
// within its limit passes, one still running at its limit fails, one at a
// time and side by side.
TEST(LaggingReaderTest, VerdictsDoNotDependOnTheReader) {
  struct Case {
    std::string jobs;
    std::string check;
    std::string limit;
    std::string verdict;
  };
  const Case cases[] = {
      {"", "sleep 0.2; echo done\n", "2s", "└─ ✓ b check\n     done\n"},
      {"2", "sleep 0.2; echo done\n", "2s", "└─ ✓ b check\n     done\n"},
      {"", "sleep 1.8\n", "1s", failedLine("└─ ✗ b check: time limit exceeded (1s)")},
      {"64", "sleep 1.8\n", "1s", failedLine("└─ ✗ b check: time limit exceeded (1s)")},
  };
  for (const Case& c : cases) {
    LaggedTree tool(c.check, c.limit);
    setJobs(c.jobs);
    StartedTool started(tool, {"app", "check"}, StartedTool::Output::kLaggingReader);
    setJobs("");
    // Longer than either limit: a tool held up by the reader would find
    // both passed.
    std::this_thread::sleep_for(milliseconds(3000));
    const RunResult result = started.finish();
    EXPECT_THAT(result.out, HasSubstr("├─ ✓ a check\n")) << c.jobs << c.check;
    EXPECT_THAT(result.out, HasSubstr(c.verdict)) << c.jobs << c.check;
  }
}

// While the reader lags, Ctrl-C ends the running check at once and nothing
// more starts; Ctrl-Z stops the tool at once, and it goes on when continued.
TEST(LaggingReaderTest, InterruptionAndStopKeyActAtOnce) {
  {
    LaggedTree tool("echo $$ > b.pid\nexec sleep 30\n");
    tool.write("config/app/c/check.sh", "echo ran > ran.txt\n");
    StartedTool started(tool, {"app", "check"}, StartedTool::Output::kLaggingReader);
    ASSERT_TRUE(tool.waitFor("b.pid"));
    started.signal(SIGINT);
    EXPECT_FALSE(tool.staysAlive("b.pid"));
    const RunResult result = started.finish();
    EXPECT_THAT(result.out, HasSubstr(failedLine("├─ ✗ b check: interrupted")));
    EXPECT_THAT(result.out, Not(HasSubstr("c check")));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(tool.read("ran.txt"), "");
  }
  {
    LaggedTree tool("echo $$ > b.pid\nsleep 1\n");
    StartedTool started(tool, {"app", "check"}, StartedTool::Output::kLaggingReader);
    ASSERT_TRUE(tool.waitFor("b.pid"));
    started.signal(SIGTSTP);
    // A continue sent before the tool has stopped would leave it stopped
    // for good.
    const bool stopped = started.stopped();
    started.signal(stopped ? SIGCONT : SIGKILL);
    ASSERT_TRUE(stopped);
    const RunResult result = started.finish();
    EXPECT_THAT(result.out, HasSubstr("└─ ✓ b check\n"));
    EXPECT_EQ(result.status, 0);
  }
}

// A report that cannot be written is a failure, said in red on standard
// error and in the record; a reader that went away (`| head`) is none.
TEST(ReportWriteTest, FailureEndsWithStatusOneAndAClosedReaderDoesNot) {
  struct Case {
    std::string command;
    std::string err;
    int status;
    std::string recordError;
  };
  const Case cases[] = {
      {"./qlane app check > /dev/full; echo $? > status.txt",
       failedLine("cannot write the report: no space left on device"), 1,
       "\"cannot write the report: no space left on device\""},
      {"(./qlane app check; echo $? > status.txt) | head -c 1 > /dev/null", "", 0, "null"},
  };
  for (const Case& c : cases) {
    ShellInstallation tool;
    tool.write("config/app/a/check.sh", "echo fine\n");
    RunOptions options{tool.path(), {{"QLANE_RESULT_FILE", tool.at("record.json")}}};
    const RunResult result = runProgram({"/bin/sh", "-c", c.command}, options);
    EXPECT_EQ(result.err, c.err) << c.command;
    EXPECT_EQ(tool.read("status.txt"), std::to_string(c.status) + "\n") << c.command;
    EXPECT_THAT(tool.read("record.json"),
                HasSubstr("\"exitStatus\": " + std::to_string(c.status) +
                          ",\n  \"error\": " + c.recordError))
        << c.command;
  }
}

#ifdef QLANE_EINTR_SHIM
// Every open, status call and read of the settings, runner and script files,
// and the creation and flush of the record's new file, fail once with EINTR;
// the report is the one of an undisturbed run.
TEST(InterruptedCallsTest, NeverChangeTheReport) {
  ShellInstallation tool;
  tool.write("config/app/config.yml", "name: Shop\n");
  tool.write("config/app/web/config.yml", "name: Web\ntimeout: 5s\n");
  tool.write("config/app/web/start.sh", "echo started\n");
  const RunResult calm = tool.run({"Shop", "start"});
  RunOptions shimmed = {"",
                        {{"LD_PRELOAD", QLANE_EINTR_SHIM},
                         {"QLANE_EINTR_PATHS", "sh.yml:config.yml:start.sh:.qlane-:O_TMPFILE"},
                         {"QLANE_EINTR_LOG", tool.at("eintr.log")},
                         {"QLANE_RESULT_FILE", tool.at("record.json")}}};
  // AddressSanitizer wants its own library first, ahead of any preloaded.
  if (kAddressSanitizer) {
    const char* options = std::getenv("ASAN_OPTIONS");
    shimmed.environment["ASAN_OPTIONS"] =
        std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0";
  }
  const RunResult disturbed = tool.run({"Shop", "start"}, shimmed);
  EXPECT_EQ(calm.status, 0);
  EXPECT_THAT(calm.out, HasSubstr("✓ Web start\n     started\n"));
  EXPECT_EQ(disturbed.out, calm.out);
  EXPECT_EQ(disturbed.err, calm.err);
  EXPECT_EQ(disturbed.status, calm.status);
  const std::string log = tool.read("eintr.log");
  for (const char* file :
       {"runners/sh.yml", "config/app/config.yml", "config/app/web/config.yml"}) {
    EXPECT_THAT(log, HasSubstr("open " + tool.at(file) + "\n"));
    EXPECT_THAT(log, HasSubstr("read " + tool.at(file) + "\n"));
  }
  EXPECT_THAT(log, HasSubstr("stat " + tool.at("config/app/web/start.sh") + "\n"));
  // The record's new file, made without a name where the file system
  // allows: its creation and its flush to the disk.
  EXPECT_THAT(log, AnyOf(HasSubstr("openat O_TMPFILE"), HasSubstr("openat .qlane-")));
  EXPECT_THAT(log, AnyOf(HasSubstr("fsync O_TMPFILE"), HasSubstr("fsync .qlane-")));
  EXPECT_THAT(tool.read("record.json"), HasSubstr("\"output\": \"started\""));
}
#endif

// Faults of the launcher, each with the behaviour it must have.
TEST(LauncherFaultTest, StoppedGroupsStillActOnTheirSignal) {
  ShellInstallation tool;
  tool.write("config/app/config.yml", "timeout: 1s\n");
  tool.write("config/app/a/start.sh",
             "trap 'echo got TERM; exit 3' TERM\necho $$ > script.pid\nkill -STOP $$\n"
             "echo continued\n");
  RunResult result = tool.run({"app", "start"});
  EXPECT_EQ(result.out, "▸ app\n└─ ⏳ a start\n" +
                            failedLine("└─ ✗ a start: time limit exceeded (1s)") +
                            "     got TERM\n");
  EXPECT_FALSE(tool.staysAlive("script.pid"));
}

// The limit ends the group; a daemon that left it and holds the pipe does
// not keep the tool waiting out the grace.
TEST(LauncherFaultTest, DaemonHoldingThePipeNeverHoldsTheRun) {
  ShellInstallation tool;
  tool.write("config/app/config.yml", "timeout: 2s\n");
  tool.write("config/app/a/start.sh",
             "setsid sleep 30 &\necho $! > daemon.pid\necho started\nsleep 30\n");
  const auto began = steady_clock::now();
  RunResult result = tool.run({"app", "start"});
  const auto took = steady_clock::now() - began;
  if (!tool.read("daemon.pid").empty())
    ::kill(std::stoi(tool.read("daemon.pid")), SIGKILL);
  EXPECT_EQ(result.out, "▸ app\n└─ ⏳ a start\n" +
                            failedLine("└─ ✗ a start: time limit exceeded (2s)") +
                            "     started\n");
  // Waiting out the grace and the kill would take 6 s.
  EXPECT_LT(took, std::chrono::milliseconds(4500));
}

// A script that stops on the terminal (a password prompt) is ended at once
// and the run goes on.
TEST(LauncherFaultTest, ScriptStoppedOnTheTerminalIsEndedAtOnce) {
  ShellInstallation tool;
  tool.write("config/app/config.yml", "timeout: 30s\n");
  tool.write("config/app/a/start.sh", "echo asking\nkill -TTIN $$\necho never\n");
  tool.write("config/app/b/start.sh", "echo b started\n");
  const auto began = steady_clock::now();
  RunResult result = tool.run({"app", "start"});
  EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(result.out, "▸ app\n├─ ⏳ a start\n" +
                            failedLine("├─ ✗ a start: stopped: it reads from the terminal") +
                            "│    asking\n"
                            "└─ ⏳ b start\n"
                            "└─ ✓ b start\n"
                            "     b started\n");
  EXPECT_EQ(result.status, 1);
}

// A URL check in flight ends at the interruption, not at its time limit.
TEST(LauncherFaultTest, UrlCheckEndsAtTheInterruption) {
  httplib::Server server;
  std::atomic<bool> asked{false};
  server.Get("/slow", [&asked](const httplib::Request&, httplib::Response& res) {
    asked = true;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    res.set_content("late", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  ShellInstallation tool;
  tool.write("config/app/a/config.yml",
             "check-url: http://127.0.0.1:" + std::to_string(port) + "/slow\n");
  tool.write("config/app/b/check.sh", "echo ran > ran.txt\n");
  StartedTool started(tool, {"app", "check"});
  for (int i = 0; i < 200 && !asked; ++i)
    std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(asked);
  const auto began = steady_clock::now();
  started.signal(SIGINT);
  RunResult result = started.finish();
  const auto took = steady_clock::now() - began;
  server.stop();
  serving.join();
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(result.out,
            "▸ app\n├─ ⏳ a check\n" +
                failedLine("├─ ✗ a check: Get \"http://127.0.0.1:" + std::to_string(port) +
                           "/slow\": interrupted"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(tool.read("ran.txt"), "");
}

// A tree of every kind of check, for the parallel runs.
class MixedChecks : public ShellInstallation {
 public:
  explicit MixedChecks(int port) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    write("config/shop/config.yml", "name: Shop\n");
    write("config/shop/a-pass/check.sh", "echo fine\n");
    write("config/shop/b-fail/check.sh", "echo bad\nexit 3\n");
    write("config/shop/c-slow/config.yml", "timeout: 1s\n");
    write("config/shop/c-slow/check.sh", "echo slow\nsleep 30\n");
    write("config/shop/d-late/config.yml", "check-url: " + base + "/late 200 late\n");
    write("config/shop/e-missing/config.yml", "name: Missing\n");
    write("config/shop/f-lines/check.sh", "i=0\nwhile [ $i -lt 3000 ]; do echo line $i; "
                                          "i=$((i+1)); done\n");
    write("config/web/g-wrong/config.yml", "check-url: " + base + "/nothing 200\n");
    write("config/web/h-pass/check.sh", "sleep 0.2\necho ok\n");
  }
};

class LateServer {
 public:
  LateServer() {
    server_.Get("/late", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      res.set_content("late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LateServer() {
    server_.stop();
    serving_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread serving_;
};

RunOptions withJobs(const std::string& jobs) { return {"", {{"QLANE_CHECK_JOBS", jobs}}}; }

TEST(ParallelChecksTest, ReportIsTheOneOfAOneAtATimeRun) {
  LateServer server;
  MixedChecks tree(server.port());
  struct Case {
    std::string jobs;
    std::string mode;  // empty: the default report
  };
  const Case cases[] = {{"1", ""}, {"4", ""}, {"100", ""}, {"4", "--silent"}, {"100", "--verbose"}};
  std::map<std::string, RunResult> alone;
  for (const std::string mode : {"", "--silent", "--verbose"})
    alone[mode] = tree.run(mode.empty() ? std::vector<std::string>{} : std::vector{mode});
  EXPECT_EQ(alone[""].status, 1);
  EXPECT_THAT(alone[""].out, HasSubstr("     line 2999\n"));
  EXPECT_THAT(alone[""].out, HasSubstr("✗ c-slow check: time limit exceeded (1s)"));
  for (const Case& c : cases) {
    const RunResult together =
        tree.run(c.mode.empty() ? std::vector<std::string>{} : std::vector{c.mode},
                 withJobs(c.jobs));
    EXPECT_EQ(together.out, alone[c.mode].out) << c.jobs << c.mode;
    EXPECT_EQ(together.err, alone[c.mode].err) << c.jobs << c.mode;
    EXPECT_EQ(together.status, alone[c.mode].status) << c.jobs << c.mode;
  }
}

TEST(ParallelChecksTest, ChecksRunSideBySide) {
  ShellInstallation tree;
  for (int i = 0; i < 20; ++i)
    tree.write("config/app/m" + std::to_string(100 + i) + "/check.sh", "sleep 1\n");
  const auto began = steady_clock::now();
  const RunResult result = tree.run({}, withJobs("20"));
  EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("Done: 20 action(s) succeeded\n"));
}

// Every running check gets the interruption; the report shows each check
// that started, in order, and nothing after.
TEST(ParallelChecksTest, TerminationEndsEveryGroupAndKeepsTheSummary) {
  ShellInstallation tree;
  for (int i = 0; i < 8; ++i)
    tree.write("config/app/m" + std::to_string(i) + "/check.sh",
               "sleep 30 &\necho $! > child" + std::to_string(i) + ".pid\nwait\n");
  ::setenv("QLANE_CHECK_JOBS", "4", 1);
  ::setenv("QLANE_RESULT_FILE", tree.at("record.json").c_str(), 1);
  StartedTool started(tree, {"app", "check"});
  ::unsetenv("QLANE_CHECK_JOBS");
  ::unsetenv("QLANE_RESULT_FILE");
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(tree.waitFor("child" + std::to_string(i) + ".pid"));
  started.signal(SIGTERM);
  const RunResult result = started.finish();

  std::string expected = "▸ app\n";
  for (int i = 0; i < 4; ++i) {
    const std::string name = "m" + std::to_string(i);
    expected += "├─ ⏳ " + name + " check\n" + failedLine("├─ ✗ " + name + " check: interrupted");
  }
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, failedLine("Done: 0 succeeded, 4 failed") + failedLine("interrupted"));
  EXPECT_EQ(result.status, 1);
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(tree.staysAlive("child" + std::to_string(i) + ".pid")) << i;
  EXPECT_EQ(tree.read("child4.pid"), "");
  EXPECT_THAT(tree.read("record.json"), HasSubstr("\"error\": \"interrupted\""));
}

// Each running check holds descriptors: a count the open-file limit cannot
// take is lowered, never a failure.
TEST(ParallelChecksTest, JobCountIsLoweredToTheDescriptorLimit) {
  ShellInstallation tree;
  for (int i = 0; i < 60; ++i)
    tree.write("config/app/m" + std::to_string(100 + i) + "/check.sh", "sleep 0.3\n");
  const std::vector<std::string> limited = {"/bin/sh", "-c", "ulimit -n 96 && exec ./qlane"};
  RunOptions options = withJobs("1024");
  options.workingFolder = tree.path();
  const RunResult together = runProgram(limited, options);
  EXPECT_EQ(together.err, "");
  EXPECT_EQ(together.status, 0);
  EXPECT_THAT(together.out, HasSubstr("Done: 60 action(s) succeeded\n"));
}

TEST(ParallelChecksTest, BadJobCountsRunNothing) {
  ShellInstallation tree;
  tree.write("config/app/m/check.sh", "echo ran > ran.txt\n");
  for (const std::string bad : {"0", "-2", "x", "1.5", "99999"}) {
    RunOptions options = withJobs(bad);
    options.environment["QLANE_RESULT_FILE"] = tree.at("record.json");
    const RunResult result = tree.run({"app", "check"}, options);
    EXPECT_EQ(result.out, "") << bad;
    EXPECT_EQ(result.err, failedLine("bad QLANE_CHECK_JOBS \"" + bad + "\"")) << bad;
    EXPECT_EQ(result.status, 1) << bad;
    EXPECT_THAT(tree.read("record.json"),
                HasSubstr("\"error\": \"bad QLANE_CHECK_JOBS \\\"" + bad + "\\\"\""))
        << bad;
  }
  EXPECT_EQ(tree.read("ran.txt"), "");
}

// Two runs on one module. The first run's start script waits for the test's
// "go"; the second run's finds the first's mark and only notes that it ran.
class LockedModule : public ShellInstallation {
 public:
  LockedModule() {
    write("config/app/web/start.sh",
          "if [ -e first ]; then echo second >> log; echo second; exit 0; fi\n"
          ": > first\necho first-begin >> log\n"
          "while [ ! -e go ]; do sleep 0.05; done\n"
          "echo first-end >> log\n");
    write("config/app/web/check.sh", "echo checked >> log\n");
  }
  // The variables of a run in `mode`, the locks in the test's own folder
  // (a run as root would take /run/qlane).
  std::map<std::string, std::string> locking(const std::string& mode) const {
    return {{"QLANE_LOCK", mode}, {"QLANE_LOCK_FOLDER", at("locks")}};
  }
  // Waits up to ten seconds for `text` in what `tool` wrote.
  static bool shows(const StartedTool& tool, const std::string& text) {
    for (int i = 0; i < 200 && tool.out().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(milliseconds(50));
    return tool.out().find(text) != std::string::npos;
  }
};

TEST(ModuleLockTest, ASecondRunWaitsUntilTheFirstHasEnded) {
  LockedModule tool;
  StartedTool first(tool, {"app", "start"}, StartedTool::Output::kFile,
                    tool.locking("wait"), "1");
  ASSERT_TRUE(tool.waitFor("log"));
  StartedTool second(tool, {"app", "start"}, StartedTool::Output::kFile,
                     tool.locking("wait"), "2");
  const std::string holder = std::to_string(first.pid());
  EXPECT_TRUE(LockedModule::shows(second, "held by pid " + holder)) << second.out();
  // An interruption ends a wait as it ends a script.
  StartedTool third(tool, {"app", "start"}, StartedTool::Output::kFile,
                    tool.locking("wait"), "3");
  EXPECT_TRUE(LockedModule::shows(third, "held by pid " + holder)) << third.out();
  third.signal(SIGTERM);
  const RunResult interrupted = third.finish();
  EXPECT_THAT(interrupted.out, HasSubstr(failedLine("└─ ✗ web start: interrupted")));
  EXPECT_EQ(interrupted.status, 1);
  EXPECT_EQ(tool.read("log"), "first-begin\n");
  tool.write("go", "");
  EXPECT_EQ(first.finish().status, 0);
  const RunResult waited = second.finish();
  EXPECT_EQ(waited.out, "▸ app\n└─ ⏳ web start\n   ⏳ waiting for the lock held by pid " + holder +
                            "\n└─ ✓ web start\n     second\nDone: 1 action(s) succeeded\n");
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(tool.read("log"), "first-begin\nfirst-end\nsecond\n");
}

// "fail" fails the module at once and names the holder; a check takes no
// lock; and a holder that is killed, whose script runs on, leaves the lock
// free, since scripts never inherit it.
TEST(ModuleLockTest, FailModeNamesTheHolderAndAKilledHolderReleases) {
  LockedModule tool;
  StartedTool first(tool, {"app", "start"}, StartedTool::Output::kFile,
                    tool.locking("fail"), "1");
  ASSERT_TRUE(tool.waitFor("log"));
  const RunResult refused = tool.run({"app", "start"}, {"", {{"QLANE_LOCK", "fail"},
                                                            {"QLANE_LOCK_FOLDER",
                                                             tool.at("locks")}}});
  EXPECT_EQ(refused.out, "▸ app\n└─ ⏳ web start\n" +
                             failedLine("└─ ✗ web start: locked by pid " +
                                        std::to_string(first.pid())));
  EXPECT_EQ(refused.status, 1);
  const RunResult checked = tool.run({"app", "check"}, {"", {{"QLANE_LOCK", "fail"},
                                                            {"QLANE_LOCK_FOLDER",
                                                             tool.at("locks")}}});
  EXPECT_EQ(checked.status, 0) << checked.out;

  first.signal(SIGKILL);
  EXPECT_EQ(first.finish().status, 128 + SIGKILL);
  const RunResult after = tool.run({"app", "start"}, {"", {{"QLANE_LOCK", "fail"},
                                                          {"QLANE_LOCK_FOLDER",
                                                           tool.at("locks")}}});
  EXPECT_EQ(after.status, 0) << after.out;
  // The first run's script, left behind, ends before its folder goes.
  tool.write("go", "");
  for (int i = 0; i < 200 && tool.read("log").find("first-end") == std::string::npos; ++i)
    std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(tool.read("log"), "first-begin\nchecked\nsecond\nfirst-end\n");
}

TEST(ModuleLockTest, ABadValueOrAnOpenFolderRunsNothing) {
  LockedModule tool;
  tool.folder("open");
  ::chmod(tool.at("open").c_str(), 0777);
  struct Case {
    std::map<std::string, std::optional<std::string>> variables;
    std::string error;
    bool asRootOnly;
  } cases[] = {
      {{{"QLANE_LOCK", "sometimes"}}, "bad QLANE_LOCK \"sometimes\"", false},
      {{{"QLANE_LOCK", "wait"}, {"QLANE_LOCK_FOLDER", "locks"}},
       "bad QLANE_LOCK_FOLDER \"locks\": not an absolute path", false},
      {{{"QLANE_LOCK", "wait"}, {"QLANE_LOCK_FOLDER", tool.at("open")}},
       "refusing the lock folder " + tool.at("open") + ": " + tool.at("open") +
           " is writable by every user (mode 0777)",
       true},
  };
  for (const Case& c : cases) {
    if (c.asRootOnly && ::geteuid() != 0)
      continue;
    const RunResult result = tool.run({"app", "start"}, {"", c.variables});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, failedLine(c.error));
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(tool.read("log"), "");
}

}  // namespace
