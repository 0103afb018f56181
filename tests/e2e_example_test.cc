// The example tree run through the built tool, with shell scripts on Linux
// and batch files on Windows: both write the same report, byte for byte.

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

// Two applications of two modules each, as in examples/.
class ExampleTree : public Sandbox {
 public:
  // Every script only prints fixed lines and exits, so a run leaves nothing behind that changes
  // the next one.
  ExampleTree() {
    folder("config");
#ifndef _WIN32
    // The runner is written only outside Windows; there the tree has none, and the batch scripts
    // must run without it.
    write("runners/shell.yml", "name: Shell Script\nextension: .sh\nrunner: sh %v\n");
#endif
    // This name differs from its folder only in case, and the expected heading is plain "Billing";
    // "Web Shop" below is expected with its folder, as "Web Shop (shop)".
    write("config/billing/config.yml", "name: Billing\n");
    write("config/billing/api/config.yml", "name: API Gateway\n");
    add("billing/api/start", {"echo API gateway started"});
    add("billing/api/stop", {"echo API gateway stopped"});
    add("billing/api/check", {"echo API responding"});
    add("billing/ledger/fix", {"echo replaying ledger journal", "echo ledger in sync"});
    // The one failing script: its status 2 turns the run without words into 3 succeeded and 1
    // failed, with exit status 1.
    add("billing/ledger/check", {"echo ledger lag: 42 entries behind", exitWith(2)});
    write("config/shop/config.yml", "name: Web Shop\n");
    // Neither shop module has a restart script, so the restart case expects the output of stop
    // followed by that of start.
    add("shop/web/start", {"echo web started"});
    add("shop/web/stop", {"echo web stopped"});
    add("shop/web/check", {"echo HTTP 200", "echo latency 12 ms"});
    add("shop/web/run/deploy", {"echo deploying web front end", "echo deployed"});
    add("shop/worker/start", {"echo worker started"});
    add("shop/worker/stop", {"echo worker stopped"});
    add("shop/worker/check", {"echo queue depth 3"});
  }

 private:
  // Takes a path below config without its extension: "shop/web/run/deploy" becomes
  // config/shop/web/run/deploy plus kScriptExtension. Each line gets the system's own ending, so
  // callers pass lines without one.
  void add(const std::string& name, const std::vector<std::string>& lines) {
    std::string body;
    for (const std::string& line : lines)
      body += line + kScriptLineEnd;
    script("config/" + name + kScriptExtension, body);
  }
};

struct Case {
  std::vector<std::string> args;
  std::string out;
  // The summary is expected here when an action failed; after a full success it ends `out` and
  // this stays empty.
  std::string err;
  int status;
};

TEST(ExampleTree, WritesTheSameReportOnEverySystem) {
  const Case cases[] = {
      {{},
       "▸ Billing\n"
       "├─ ⏳ API Gateway (api) check\n"
       "├─ ✓ API Gateway (api) check\n"
       "│    API responding\n"
       "└─ ⏳ ledger check\n" +
           kRedSeq + "└─ ✗ ledger check: exit status 2\n" + kResetSeq +
           "     ledger lag: 42 entries behind\n"
           "▸ Web Shop (shop)\n"
           "├─ ⏳ web check\n"
           "├─ ✓ web check\n"
           "│    HTTP 200\n"
           "│    latency 12 ms\n"
           "└─ ⏳ worker check\n"
           "└─ ✓ worker check\n"
           "     queue depth 3\n",
       kRedSeq + "Done: 3 succeeded, 1 failed\n" + kResetSeq + kRedSeq +
           "1 of 4 action(s) failed\n" + kResetSeq,
       1},
      {{"billing", "fix", "ledger"},
       "▸ Billing\n"
       "└─ ⏳ ledger fix\n"
       "└─ ✓ ledger fix\n"
       "     replaying ledger journal\n"
       "     ledger in sync\n"
       "Done: 1 action(s) succeeded\n",
       "",
       0},
      {{"shop", "restart"},
       "▸ Web Shop (shop)\n"
       "├─ ⏳ web restart\n"
       "├─ ✓ web restart\n"
       "│    web stopped\n"
       "│    web started\n"
       "└─ ⏳ worker restart\n"
       "└─ ✓ worker restart\n"
       "     worker stopped\n"
       "     worker started\n"
       "Done: 2 action(s) succeeded\n",
       "",
       0},
      {{"shop", "run", "deploy", "web"},
       "▸ Web Shop (shop)\n"
       "└─ ⏳ web run deploy\n"
       "└─ ✓ web run deploy\n"
       "     deploying web front end\n"
       "     deployed\n"
       "Done: 1 action(s) succeeded\n",
       "",
       0},
  };
  // One tree serves all the cases.
  ExampleTree tree;
  for (const Case& c : cases) {
    RunResult result = tree.run(c.args);
    // Reads a second word whenever there is a first, so a case needs either no words or at least
    // two.
    std::string label = c.args.empty() ? "(no words)" : c.args[0] + " " + c.args[1];
    EXPECT_EQ(result.out, c.out) << label;
    EXPECT_EQ(result.err, c.err) << label;
    EXPECT_EQ(result.status, c.status) << label;
  }
}

}  // namespace
