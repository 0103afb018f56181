// Scripts launched by the built tool: what the child inherits from a tool
// that holds its own descriptors and ignores SIGPIPE, and how launch errors
// reach the operator.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
