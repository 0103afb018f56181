// Checks side by side under the open-file limit: the job count fits what
// the limit leaves once the caller's descriptors are counted, libcurl's
// pool included, and a shortage never fails a check that would pass alone.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "testkit.h"

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

// The server library listens with a queue of five connections: a parallel
// run opens dozens at once, and a connection the full queue drops waits
// seconds for the system to try it again. The test's listening socket on
// `port` gets a queue as long as the run.
void lengthenListenQueue(int port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_in address = {};
    socklen_t length = sizeof address;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port)
      ::listen(fd, 1024);
  }
}

class LoopbackServer {
 public:
  LoopbackServer() {
    // A thread for each connection the tool keeps alive at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(256); };
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("OK", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    lengthenListenQueue(port_);
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackServer() {
    server_.stop();
    serving_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ok"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread serving_;
};

struct DescriptorCase {
  std::string name;
  int limit;
  // Descriptors the caller leaves open for the tool.
  int inherited;
  int urlChecks;
  int scriptChecks;
  std::string script;
  std::string jobs;
  // The verbose line about the job count, as a pattern (the count of open
  // descriptors depends on what the test's runner leaves open), or empty
  // when there must be none.
  std::string jobsLine;
};

// Sets the limit, opens the inherited descriptors and runs the tool with
// --verbose, all through one shell.
RunResult runLimited(const Sandbox& tree, const DescriptorCase& c) {
  const std::string code = "ulimit -n " + std::to_string(c.limit) +
                           " && i=10 && while [ $i -lt " + std::to_string(10 + c.inherited) +
                           " ]; do eval \"exec $i</dev/null\"; i=$((i+1)); done && "
                           "exec \"$0\" --verbose";
  RunOptions options{tree.path(), {{"QLANE_CHECK_JOBS", c.jobs}}};
  return runProgram({"/bin/bash", "-c", code, tree.binary()}, options);
}

TEST(DescriptorLimitTest, EveryCheckPassesWhateverTheLimitLeaves) {
  LoopbackServer server;
  const DescriptorCase cases[] = {
      {"URL checks at 256", 256, 0, 300, 0, "", "1024",
       R"(JOBS 7[0-9] at once instead of 1024: 2[0-9][0-9] of 256 descriptors free)"},
      {"inherited descriptors", 1024, 800, 100, 100, "echo ok\n", "1024",
       R"(JOBS 6[0-9] at once instead of 1024: 20[0-9] of 1024 descriptors free)"},
      {"room for all at 64", 64, 0, 0, 8, "sleep 0.5\n", "8", ""},
  };
  for (const DescriptorCase& c : cases) {
    Sandbox tree;
    tree.write("runners/sh.yml", "name: Shell Script\nextension: .sh\nrunner: sh %v\n");
    for (int i = 0; i < c.urlChecks; ++i)
      tree.write("config/app/u" + std::to_string(1000 + i) + "/config.yml",
                 "check-url: " + server.url() + " 200 OK\n");
    for (int i = 0; i < c.scriptChecks; ++i)
      tree.write("config/app/s" + std::to_string(1000 + i) + "/check.sh", c.script);
    const RunResult result = runLimited(tree, c);
    const int checks = c.urlChecks + c.scriptChecks;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_THAT(result.out, Not(HasSubstr("✗"))) << c.name;
    EXPECT_THAT(result.out, HasSubstr("Done: " + std::to_string(checks) +
                                      " action(s) succeeded\n"))
        << c.name;
    if (c.jobsLine.empty())
      EXPECT_THAT(result.out, Not(HasSubstr("JOBS"))) << c.name;
    else
      EXPECT_THAT(result.out.substr(0, result.out.find('\n')), MatchesRegex(c.jobsLine))
          << c.name;
  }
}

}  // namespace
