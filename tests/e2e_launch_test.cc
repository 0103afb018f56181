// Scripts launched by the built tool: what the child inherits from a tool
// that holds its own descriptors and ignores SIGPIPE, and how launch errors
// reach the operator.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "disk.h"
#include "testkit.h"

namespace {

using testing::HasSubstr;

class ShellInstallation : public Sandbox {
 public:
  ShellInstallation() {
    write("runners/shell.yml", "name: Shell Script\nextension: .sh\nrunner: sh %v\n");
  }
};

TEST(LaunchEndToEndTest, ChildGetsACleanStart) {
  ShellInstallation tool;
  tool.write("config/app/web/start.sh",
             "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status)\n"
             "echo \"SIGPIPE ignored: $(( (0x$ignored >> 12) & 1 ))\"\n"
             "ls /proc/self/fd | paste -sd ' '\n"
             "read line; echo \"read status $?\"\n");
  RunResult result = tool.run({"app", "start", "web"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("    SIGPIPE ignored: 0\n"));
  EXPECT_THAT(result.out, HasSubstr("    0 1 2 3\n"));
  EXPECT_THAT(result.out, HasSubstr("    read status 1\n"));
}

TEST(LaunchEndToEndTest, ReportsLaunchErrors) {
  ShellInstallation tool;
  const std::string emptyPath = tool.folder("no-programs");
  tool.write("config/app/py/start.py", "print('hi')\n");
  tool.write("config/app/raw/run/job", "not a program\n", 0755);
  tool.write("runners/zz-raw.yml", "name: Raw\nextension: ''\nrunner: '%v'\n");
  RunResult python = tool.run({"app", "start", "py"}, {"", {{"PATH", emptyPath}}});
  RunResult raw = tool.run({"app", "run", "job", "raw"});
  EXPECT_EQ(python.status, 1);
  EXPECT_THAT(python.out, HasSubstr(R"(exec: "python": executable file not found in $PATH)"));
  EXPECT_EQ(raw.status, 1);
  EXPECT_THAT(raw.out, HasSubstr("fork/exec " + tool.at("config/app/raw/run/job") +
                                 ": exec format error"));
}

// The tool run through a shell, so that the shell can set limits and close
// descriptors first: `shellCode` ends with the tool's arguments.
RunResult runThroughShell(const Sandbox& tool, const std::string& shellCode) {
  return runProgram({"/bin/sh", "-c", shellCode, tool.binary()}, {tool.path(), {}});
}

// An output larger than the memory the tool may take continues in a
// temporary file and is reported whole. Where no such file can be made, an
// output that cannot be held in memory fails its own action only: the run
// goes on, the summary is written, and the status is 1.
TEST(LaunchEndToEndTest, OutputBeyondMemoryGoesToAFileOrFailsOnlyItsAction) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "the address space limit leaves no room for AddressSanitizer";
  ShellInstallation tool;
  tool.write("config/app/big/start.sh", "head -c 300000000 /dev/zero\n");
  tool.write("config/app/small/start.sh", "echo fine\n");
  const std::string limited = "ulimit -v 200000 && exec \"$0\" app start";

  RunResult spilled = runThroughShell(tool, limited);
  const std::string head = "▸ app\n├─ ⏳ big start\n├─ ✓ big start\n│    ";
  const std::string tail = "\n└─ ⏳ small start\n└─ ✓ small start\n     fine\n"
                           "Done: 2 action(s) succeeded\n";
  ASSERT_EQ(spilled.out.size(), head.size() + 300000000 + tail.size());
  EXPECT_EQ(spilled.out.compare(0, head.size(), head), 0) << spilled.out.substr(0, 200);
  EXPECT_EQ(spilled.out.find_first_not_of('\0', head.size()), head.size() + 300000000);
  EXPECT_EQ(spilled.out.substr(spilled.out.size() - tail.size()), tail);
  EXPECT_EQ(spilled.status, 0) << spilled.err;

  RunResult result = runThroughShell(tool, "export TMPDIR=" + tool.at("missing") + " && " + limited);
  EXPECT_EQ(result.out, "▸ app\n"
                        "├─ ⏳ big start\n" +
                            kRedSeq + "├─ ✗ big start: out of memory\n" + kResetSeq +
                            "└─ ⏳ small start\n"
                            "└─ ✓ small start\n"
                            "     fine\n");
  EXPECT_EQ(result.err, kRedSeq + "Done: 1 succeeded, 1 failed\n" + kResetSeq + kRedSeq +
                            "1 of 2 action(s) failed\n" + kResetSeq);
  EXPECT_EQ(result.status, 1);
}

// A standard stream the tool is started without is the null device, so no
// descriptor the tool opens later (a pipe, a socket) takes its number.
TEST(LaunchEndToEndTest, ClosedStandardStreamsBecomeTheNullDevice) {
  ShellInstallation tool;
  // The script looks at the descriptors of the tool, its parent.
  tool.write("config/app/web/start.sh",
             "cd \"$(dirname \"$0\")\"\n"
             "for fd in 0 1 2; do readlink /proc/$PPID/fd/$fd || echo closed; done >fds\n");
  struct Case {
    std::string redirection;
    std::vector<int> closed;
  };
  const Case cases[] = {
      {"<&-", {0}},
      {">&-", {1}},
      {"2>&-", {2}},
      {"<&- >&- 2>&-", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    std::remove(tool.at("config/app/web/fds").c_str());
    runThroughShell(tool, "exec \"$0\" app start web " + c.redirection);
    std::string fds = readWholeFile(tool.at("config/app/web/fds")).value_or("");
    std::vector<std::string> links;
    for (size_t start = 0, end; (end = fds.find('\n', start)) != std::string::npos; start = end + 1)
      links.push_back(fds.substr(start, end - start));
    ASSERT_EQ(links.size(), 3u) << c.redirection << ": " << fds;
    for (int fd : c.closed)
      EXPECT_EQ(links[fd], "/dev/null") << c.redirection << ", descriptor " << fd;
  }
}

}  // namespace
