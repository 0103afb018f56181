/*
 * Runs module checks for real: URL checks against an HTTP server on the loopback address, script
 * checks through small shell scripts in a temporary folder. The server serves from a thread of its
 * own until it is destroyed, and its request count lets a test show that nothing was sent. The
 * script tests replace the global runner table for the length of each test.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "app_module.h"
#include "runners.h"
#include "testkit.h"
#include "testkit_set.h"

namespace {

// A loopback server with a few health pages, counting the requests it gets.
class HealthServer {
 public:
  HealthServer() {
    // Each connection is closed after one request, so none stays open and idle between checks.
    server_.set_keep_alive_max_count(1);
    page("/ok", 200, "OK");
    page("/ok-line", 200, "OK\n");
    page("/well", 200, "all is well");
    page("/plus", 200, "1+1");
    page("/down", 503, "fine");
    page("/error", 500, "");
    page("/moved", 301, "", "/ok");
    // Binding happens here rather than in the thread, so the port is known before url() can be
    // called and connections have a socket to reach.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping a server that has not started serving yet would be lost.
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The order matters: stopping ends the listening call, without which the join would wait for
  // ever, and the thread must be joined before the server it uses is destroyed.
  ~HealthServer() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  void page(const std::string& path, int status, const std::string& body,
            const std::string& location = "") {
    // The handler runs long after this call has returned, so it copies the page's values instead
    // of referring to the parameters.
    server_.Get(path, [=, this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = status;
      if (!location.empty())
        res.set_header("Location", location);
      res.set_content(body, "text/plain");
    });
  }

  httplib::Server server_;
  // Atomic because the handlers count on the server's threads while the test reads from its own.
  std::atomic<int> requests_ = 0;
  int port_ = 0;
  std::thread thread_;
};

// The folder does not exist, so a check that wrongly took the script path would fail with "check
// script not found" instead of passing unnoticed.
AppModule urlModule(const std::string& checkUrl) {
  return AppModule{"web", "/nonexistent/web", "URL " + checkUrl};
}

// The redirect cases show that the code compared is that of the final answer: /moved leads to /ok,
// so 200 matches and 301 does not. A plus sign in the expected body means a space, which is why a
// real one is written %2b.
TEST(UrlCheckTest, ComparesCodeAndBodyAsWritten) {
  HealthServer server;
  const std::string ok = server.url("/ok");
  const struct {
    std::string checkUrl;
    Error error;
  } cases[] = {
      {ok, std::nullopt},
      {ok + " 200", std::nullopt},
      {ok + " 200 OK", std::nullopt},
      {ok + "  OK", std::nullopt},  // empty code field: any status
      {ok + " 200 ", std::nullopt},  // empty body field: body not compared
      {server.url("/well") + " 200 all+is+well", std::nullopt},
      {server.url("/well") + " 200 all%20is%20well", std::nullopt},
      {server.url("/plus") + " 200 1%2b1", std::nullopt},
      {server.url("/ok-line") + " 200 OK%0A", std::nullopt},
      {server.url("/ok-line") + " 200 OK", "body is different"},
      {ok + " 200 ok", "body is different"},
      {server.url("/error"), std::nullopt},
      {server.url("/down") + "  fine", std::nullopt},
      {server.url("/down") + " 200 fine", "code is different: expected 200, got 503"},
      {ok + " 0200", "code is different: expected 0200, got 200"},
      {ok + " 2xx", "code is different: expected 2xx, got 200"},
      {server.url("/moved") + " 200 OK", std::nullopt},
      {server.url("/moved") + " 301", "code is different: expected 301, got 200"},
      {"", R"(Get "": unsupported protocol scheme "")"},
      {ok + "\t200", "parse \"" + ok + "\\t200\": invalid control character in URL"},
  };
  for (const auto& expected : cases) {
    const CheckOutcome outcome = checkAlone(urlModule(expected.checkUrl));
    EXPECT_EQ(outcome.error, expected.error) << expected.checkUrl;
    EXPECT_EQ(outcome.passed, !expected.error) << expected.checkUrl;
    EXPECT_EQ(outcome.output, "") << expected.checkUrl;
  }
}

// A space parts the fields, so one left raw in the body makes the text bad. The bodies with a
// broken percent escape must be refused just as early, which the request count at the end proves.
TEST(UrlCheckTest, RejectsBadCheckUrlsBeforeAnyRequest) {
  HealthServer server;
  const std::string ok = server.url("/ok");
  const std::pair<std::string, std::string> cases[] = {
      {ok + " 200 a b", "check url is bad"},
      {ok + "   ", "check url is bad"},
      {ok + " 200 100%", "check body decode failed"},
      {ok + " 200 %4", "check body decode failed"},
      {ok + " 200 %4g", "check body decode failed"},
      {ok + "  %", "check body decode failed"},
  };
  for (const auto& [checkUrl, error] : cases) {
    const CheckOutcome outcome = checkAlone(urlModule(checkUrl));
    EXPECT_FALSE(outcome.passed) << checkUrl;
    EXPECT_EQ(outcome.error, error) << checkUrl;
    EXPECT_EQ(outcome.output, "") << checkUrl;
  }
  EXPECT_EQ(server.requests(), 0);
}

class ScriptCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    // The table is global, so it is saved here and put back in TearDown; otherwise later tests in
    // the same process would see this one runner only.
    savedRunners_ = runners;
    runners = {{"Shell Script", ".sh", "sh %v"}};
  }
  void TearDown() override { runners = savedRunners_; }

  // The folder is made in either case, but an empty script text writes no file, which gives a
  // module without a check script.
  AppModule moduleWith(const std::string& checkScript, const std::string& checkS = "SCRIPT") {
    const std::string folder = tree_.folder("web");
    if (!checkScript.empty())
      tree_.write("web/check.sh", checkScript);
    return AppModule{"web", folder, checkS};
  }

  TempFolder tree_;

 private:
  std::vector<ScriptRunner> savedRunners_;
};

TEST_F(ScriptCheckTest, ReturnsTheScriptsOutcome) {
  CheckOutcome outcome = checkAlone(moduleWith("echo healthy\n"));
  EXPECT_TRUE(outcome.passed);
  EXPECT_EQ(outcome.output, "healthy\n");
  EXPECT_EQ(outcome.error, std::nullopt);

  // A failing script's output is kept beside its error, and no line break is added to it.
  outcome = checkAlone(moduleWith("printf oops; exit 3\n"));
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.output, "oops");
  EXPECT_EQ(outcome.error, "exit status 3");
}

TEST_F(ScriptCheckTest, AnythingButAUrlCheckRunsTheScript) {
  for (const std::string checkS : {"SCRIPT", "", "url http://x/", "URLhttp://x/", "URL"}) {
    const CheckOutcome outcome = checkAlone(moduleWith("echo ran\n", checkS));
    EXPECT_EQ(outcome.output, "ran\n") << checkS;
  }
}

TEST_F(ScriptCheckTest, MissingScriptFails) {
  // This script lies in the run subfolder, where the check must not look: it searches the module
  // folder itself.
  tree_.write("web/run/check.sh", "echo wrong folder\n");
  const CheckOutcome outcome = checkAlone(moduleWith(""));
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.error, "check script not found");
}

}  // namespace
