// Time limits on scripts, the operator's interruptions and job control, run
// through the built tool; and system calls interrupted by signals, which
// must never change a result.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disk.h"
#include "testkit.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::HasSubstr;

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
// shell with job control starts it, its streams going to files.
class StartedTool {
 public:
  StartedTool(const ShellInstallation& tool, const std::vector<std::string>& args) : tool_(tool) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, tool.at("out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, tool.at("err.txt").c_str(),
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
    EXPECT_EQ(::posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, pointers.data(),
                            environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }

  void signal(int number) const { ::kill(pid_, number); }

  // Whether the tool stopped within a second.
  bool stopped() const {
    int status = 0;
    for (int i = 0; i < 20; ++i) {
      if (::waitpid(pid_, &status, WUNTRACED | WNOHANG) == pid_)
        return WIFSTOPPED(status);
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }

  RunResult finish() const {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    RunResult result;
    result.out = tool_.read("out.txt");
    result.err = tool_.read("err.txt");
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  const ShellInstallation& tool_;
  pid_t pid_ = -1;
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
  const Case cases[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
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

TEST(InterruptionTest, SecondInterruptionEndsTheToolAtOnce) {
  ShellInstallation tool;
  tool.write("config/app/a/start.sh", "trap '' INT\necho $$ > script.pid\nsleep 30\n");
  StartedTool started(tool, {"app", "start"});
  ASSERT_TRUE(tool.waitFor("script.pid"));
  const auto began = steady_clock::now();
  started.signal(SIGINT);
  std::this_thread::sleep_for(milliseconds(300));
  started.signal(SIGINT);
  RunResult result = started.finish();

  EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(2));
  EXPECT_EQ(result.out, "▸ app\n└─ ⏳ a start\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(tool.staysAlive("script.pid"));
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
                         {"QLANE_EINTR_PATHS", "sh.yml:config.yml:start.sh:.qlane-"},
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
  // The record's new file: its creation and its flush to the disk.
  EXPECT_THAT(log, HasSubstr("openat .qlane-"));
  EXPECT_THAT(log, HasSubstr("fsync .qlane-"));
  EXPECT_THAT(tool.read("record.json"), HasSubstr("\"output\": \"started\""));
}
#endif

}  // namespace
