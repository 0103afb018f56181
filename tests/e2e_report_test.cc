// The run report of the built tool, byte for byte on both streams, with the
// exit status.

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "testkit.h"

namespace {

// Runs the built tool on small trees of scripts and settings and compares its standard output,
// standard error and, in most tests, exit status with exact expected text. A test fills an
// Installation or ExampleTree first, runs the tool once the tree is complete, and then checks the
// RunResult. The string constants below are pieces of the report for ExampleTree, which the tests
// join in the order the tool prints them. Tests with URL checks bind a local server before writing
// its port into the settings, and stop and join it before they compare.
const std::string kUsage =
    "usage: qlane [application] [action] [module]\n"
    "       qlane [application] run [script] [module]";

// A sandbox with the shell runner, to which each test adds its tree.
class Installation : public Sandbox {
 public:
  // The config folder starts empty, so an Installation with nothing added is a tree without
  // applications. The one runner covers .sh, the extension of the scripts that the tests add.
  Installation() {
    folder("config");
    write("runners/shell.yml", "name: Shell Script\nextension: .sh\nrunner: sh %v\n");
  }
  // The folder is relative to config/ and may be an application ("billing") or a module
  // ("billing/api"). The name line is the whole content of the settings file.
  void name(const std::string& folder, const std::string& configuredName) const {
    write("config/" + folder + "/config.yml", "name: " + configuredName + "\n");
  }
  // The path is relative to config/: application, module, then the action's file, as in
  // shop/web/check.sh. Scripts for the run action lie one level deeper, as in
  // shop/web/run/deploy.sh.
  void shell(const std::string& path, const std::string& body) const {
    write("config/" + path, body);
  }
};

// Billing (folder billing) with API Gateway (folder api) and worker, which
// has no check script; shop with web.
class ExampleTree : public Installation {
 public:
  // The scripts end their lines with CR LF while the expected texts have a bare LF, so these trees
  // also cover the removal of the CR. The worker folder has no script, which makes its check fail.
  ExampleTree() {
    name("billing", "Billing");
    name("billing/api", "API Gateway");
    shell("billing/api/check.sh", "printf 'API responding\\r\\n'\n");
    folder("config/billing/worker");
    shell("shop/web/check.sh", "printf 'HTTP 200\\r\\nlatency 12 ms\\r\\n'\n");
  }
};

// This form holds only while another module follows: the branch is ├─ and output lines start with
// │ and four spaces. As the last or sole module the same action gets └─ and five spaces, so a test
// that selects it alone spells the text out.
const std::string kBillingApi =
    "├─ ⏳ API Gateway (api) check\n"
    "├─ ✓ API Gateway (api) check\n"
    "│    API responding\n";
// The newline belongs to the red text: the reset sequence comes after it, at the start of the next
// line.
const std::string kWorkerFailed = "└─ ⏳ worker check\n" + kRedSeq +
                                  "└─ ✗ worker check: check script not found\n" + kResetSeq;
const std::string kShopWeb =
    "▸ shop\n"
    "└─ ⏳ web check\n"
    "└─ ✓ web check\n"
    "     HTTP 200\n"
    "     latency 12 ms\n";
// The same text appears in two places: with --verbose it is a plain line at the end of standard
// output, with --silent a red line on standard error.
const std::string kWorkerFail = "FAIL Billing/worker check: check script not found";

// There is no status field because each case runs the same tree with its one failing check, so the
// status is 1 throughout.
struct ModeCase {
  std::vector<std::string> args;
  std::string out, err;
};

TEST(ReportTest, WorkedExampleInEachMode) {
  ExampleTree tree;
  const std::string tree3 = "▸ Billing\n" + kBillingApi + kWorkerFailed + kShopWeb;
  // Standard error gets two red lines, the summary and then the returned error; 2 succeeded and 1
  // failed give the "1 of 3". In silent mode the failure's own line takes the place of the
  // summary.
  const std::string failed = red("Done: 2 succeeded, 1 failed") + red("1 of 3 action(s) failed");
  const std::string silentErr = red(kWorkerFail) + red("1 of 3 action(s) failed");
  // No arguments must equal "everything check", and --silent must win when --verbose is given too.
  const ModeCase cases[] = {
      {{}, tree3, failed},
      {{"everything", "check"}, tree3, failed},
      {{"--verbose"}, tree3 + kWorkerFail + "\n", failed},
      {{"--silent"}, "", silentErr},
      {{"--silent", "--verbose"}, "", silentErr},
  };
  for (const ModeCase& c : cases) {
    RunResult result = tree.run(c.args);
    EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
  }
}

TEST(ReportTest, WorkedExampleWhenEveryActionPasses) {
  ExampleTree tree;
  // Filling in the missing script turns the one failure into a pass. It prints nothing, so no
  // output lines follow its result line.
  tree.shell("billing/worker/check.sh", "exit 0\n");
  RunResult normal = tree.run({});
  // When nothing fails, the summary goes to standard output and standard error stays empty.
  EXPECT_EQ(normal.out, "▸ Billing\n" + kBillingApi +
                            "└─ ⏳ worker check\n└─ ✓ worker check\n" + kShopWeb +
                            "Done: 3 action(s) succeeded\n");
  EXPECT_EQ(normal.err, "");
  EXPECT_EQ(normal.status, 0);

  RunResult silent = tree.run({"--silent"});
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "");
  EXPECT_EQ(silent.status, 0);
}

struct CommandCase {
  std::vector<std::string> args;
  std::string out;
  std::string error;  // the returned error; empty for status 0
};

// The error is given without colour, and an empty one stands for empty standard error and status
// 0. A run with failed actions also prints a red summary to standard error, so it can't be
// described by a CommandCase and has to be compared directly.
void expectCommands(const Sandbox& sandbox, const std::vector<CommandCase>& cases) {
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.error.empty() ? "" : red(c.error));
    EXPECT_EQ(result.status, c.error.empty() ? 0 : 1);
  }
}

// Parsing comes before the tree is read: with nothing configured, a
// malformed command is still an error and a valid one has nothing to do.
TEST(ReportTest, CommandLinesWithoutApplications) {
  Installation empty;
  const std::string nothing = "No apps found\nNothing to do\n";
  const std::string actions = "; valid actions: check, start, stop, restart, fix, run";
  // Action names are matched exactly, with neither case nor trailing spaces forgiven, and are
  // quoted with escapes in the error. A fourth argument after "start" is accepted, but five
  // arguments give the usage text unless --list is present. "everything check web" passes here and
  // is refused once applications exist, as the next test shows.
  expectCommands(empty, {
      {{}, nothing, ""},
      {{"start"}, nothing, ""},
      {{""}, nothing, ""},
      {{"billing", "check", "web"}, nothing, ""},
      {{"everything", "check", "web"}, nothing, ""},
      {{"shop", "start", "web", "extra"}, nothing, ""},
      {{"shop", "run", "backup"}, nothing, ""},
      {{"shop", "run", "backup", "web"}, nothing, ""},
      {{"--silent", "billing"}, "", ""},
      {{"shop", "run"}, "", "usage: qlane [application] run [script] [module]"},
      {{"shop", "Start"}, "", "unknown action \"Start\"" + actions},
      {{"shop", "START", "web"}, "", "unknown action \"START\"" + actions},
      {{"shop", "stop ", "web", "x"}, "", "unknown action \"stop \"" + actions},
      {{"shop", ""}, "", "unknown action \"\"" + actions},
      {{"shop", "a\tb\"c\\"}, "", "unknown action \"a\\tb\\\"c\\\\\"" + actions},
      {{"shop", "Run"}, "", "unknown action \"Run\"" + actions},
      {{"a", "b", "c", "d", "e"}, "", kUsage},
      {{"--silent", "a", "b", "c", "d", "e"}, "", kUsage},
      {{"--list", "a", "b", "c", "d", "e"}, "No apps found\n", ""},
  });
}

TEST(ReportTest, TargetResolutionOnTheExampleTree) {
  ExampleTree tree;
  // With worker left out, the API module is the last branch of its tree.
  const std::string apiAlone =
      "▸ Billing\n└─ ⏳ API Gateway (api) check\n└─ ✓ API Gateway (api) check\n"
      "     API responding\nDone: 1 action(s) succeeded\n";
  const std::string billing = "▸ Billing\n" + kBillingApi + kWorkerFailed;
  const std::string everything =
      "\"everything\" runs across all modules; omit the module argument";
  const std::string notFound =
      "application \"Everything\" not found; available applications: Billing, shop";
  // The word "everything" is matched exactly, so "Everything" and "everything " are looked up as
  // application names and not found. Application and module names do ignore case, and " BILLING "
  // shows that outer spaces are dropped. A module is found by its folder or its configured name,
  // but not by the label "API Gateway (api)" that joins them. A module argument of one space still
  // counts as given.
  expectCommands(tree, {
      {{"everything", "check", "web"}, "", everything},
      {{"everything", "stop", " "}, "", everything},
      {{"Everything"}, "", notFound},
      {{"everything "}, "",
       "application \"everything \" not found; available applications: Billing, shop"},
      {{"bill\"ing\\"}, "",
       "application \"bill\\\"ing\\\\\" not found; available applications: Billing, shop"},
      {{"billing", "check", "api"}, apiAlone, ""},
      {{" BILLING ", "check", "API GATEWAY"}, apiAlone, ""},
      {{"billing", "check", "API Gateway (api)"}, "",
       "module \"API Gateway (api)\" not found in \"Billing\"; available modules: "
       "API Gateway (api), worker"},
      {{"billing", "check", "web"}, "",
       "module \"web\" not found in \"Billing\"; available modules: API Gateway (api), worker"},
      {{"shop", "check", "web"}, kShopWeb + "Done: 1 action(s) succeeded\n", ""},
  });
  // A whole application: its two modules, and the failure counted.
  RunResult result = tree.run({"BILLING"});
  EXPECT_EQ(result.out, billing);
  EXPECT_EQ(result.err, red("Done: 1 succeeded, 1 failed") + red("1 of 2 action(s) failed"));
  EXPECT_EQ(result.status, 1);
}

TEST(ReportTest, ApplicationsWithoutModules) {
  Installation tree;
  tree.folder("config/empty");
  tree.shell("shop/web/check.sh", "exit 0\n");
  // Named directly, an application without modules is an error; in a run over everything it is
  // passed over and does not affect the status.
  expectCommands(tree, {
      {{"empty"}, "", "no modules matched"},
      {{"empty", "check", "web"}, "",
       "module \"web\" not found in \"empty\"; available modules: (none)"},
      // Under "everything" the empty application has no header and no tree.
      {{}, "▸ shop\n└─ ⏳ web check\n└─ ✓ web check\nDone: 1 action(s) succeeded\n", ""},
  });
}

TEST(ReportTest, OutputLineRules) {
  Installation tree;
  // The blank line in the middle is kept and drawn with its prefix, and the last line, "ok", gets
  // the newline it lacks.
  tree.shell("app/a-blank/check.sh", "printf 'API responding\\r\\n\\r\\nok'\n");
  // Output made up of line breaks alone shows no lines under the result.
  tree.shell("app/b-breaks/check.sh", "printf '\\r\\n\\n\\r\\r\\n'\n");
  // Both CRs before the first newline go, while the tab before them and the CR inside the line
  // stay. The script's two leading spaces follow the five of the prefix, making seven. The inner
  // blank line is kept and the trailing one dropped.
  tree.shell("app/c-inner/check.sh", "printf '  in\\rner\\t\\r\\r\\n\\nlast\\n\\n'\n");
  RunResult result = tree.run({});
  EXPECT_EQ(result.out,
            "▸ app\n"
            "├─ ⏳ a-blank check\n├─ ✓ a-blank check\n"
            "│    API responding\n│    \n│    ok\n"
            "├─ ⏳ b-breaks check\n├─ ✓ b-breaks check\n"
            "└─ ⏳ c-inner check\n└─ ✓ c-inner check\n"
            "       in\rner\t\n     \n     last\n"
            "Done: 3 action(s) succeeded\n");
  EXPECT_EQ(result.err, "");
}

// Application identity is the folder: the same configured name twice still
// draws two trees.
TEST(ReportTest, SameConfiguredNameGivesTwoTrees) {
  Installation tree;
  tree.name("one", "Same");
  tree.name("two", "Same");
  tree.shell("one/m/check.sh", "exit 0\n");
  tree.shell("two/m/check.sh", "exit 0\n");
  tree.shell("two/n/check.sh", "exit 0\n");
  RunResult result = tree.run({});
  // The folder in each header tells the two apart. Branches start afresh in each tree, while the
  // summary adds up both: 1 and 2 make 3.
  EXPECT_EQ(result.out,
            "▸ Same (one)\n└─ ⏳ m check\n└─ ✓ m check\n"
            "▸ Same (two)\n├─ ⏳ m check\n├─ ✓ m check\n└─ ⏳ n check\n└─ ✓ n check\n"
            "Done: 3 action(s) succeeded\n");
  EXPECT_EQ(result.status, 0);
}

TEST(ReportTest, RunActionLabels) {
  Installation tree;
  tree.name("shop/web", "Web Front");
  tree.shell("shop/web/run/deploy.sh", "echo deployed\n");
  tree.shell("shop/web/run/broken.sh", "echo half\nexit 2\n");
  expectCommands(tree, {
      {{"shop", "run", "deploy", "web"},
       "▸ shop\n└─ ⏳ Web Front (web) run deploy\n└─ ✓ Web Front (web) run deploy\n"
       "     deployed\nDone: 1 action(s) succeeded\n",
       ""},
  });
  // Without a module argument, run goes to the modules of the application, here just web. A
  // missing script is found out after the waiting line is printed and counts as a failed action.
  RunResult missing = tree.run({"shop", "run", "missing"});
  EXPECT_EQ(missing.out, "▸ shop\n└─ ⏳ Web Front (web) run missing\n" +
                             red("└─ ✗ Web Front (web) run missing: run script not found"));
  // The summary names the action by the configured names and the script.
  RunResult verbose = tree.run({"--verbose", "shop", "run", "broken"});
  EXPECT_EQ(verbose.out, "▸ shop\n└─ ⏳ Web Front (web) run broken\n" +
                             red("└─ ✗ Web Front (web) run broken: exit status 2") +
                             "     half\nFAIL shop/Web Front run broken: exit status 2\n");
  EXPECT_EQ(verbose.err, red("Done: 0 succeeded, 1 failed") + red("1 of 1 action(s) failed"));
}

TEST(ReportTest, FailedActionShowsItsOutputUnderTheRedLine) {
  Installation tree;
  // One line goes to the script's standard error, yet both are expected on the tool's standard
  // output, in the order they were written.
  tree.shell("shop/web/start.sh", "echo starting\necho port busy >&2\nexit 3\n");
  tree.shell("shop/worker/start.sh", "echo up\n");
  RunResult result = tree.run({"shop", "start"});
  // The colour ends with the result line, so the output under it is plain. The failure of web does
  // not keep worker from running.
  EXPECT_EQ(result.out,
            "▸ shop\n├─ ⏳ web start\n" + kRedSeq + "├─ ✗ web start: exit status 3\n" +
                kResetSeq + "│    starting\n│    port busy\n" +
                "└─ ⏳ worker start\n└─ ✓ worker start\n     up\n");
  EXPECT_EQ(result.err, red("Done: 1 succeeded, 1 failed") + red("1 of 2 action(s) failed"));
  EXPECT_EQ(result.status, 1);
}

// URL checks read from the modules' settings files: the received body is
// never shown, and a mismatch fails only its own module.
TEST(ReportTest, UrlChecksFromTheSettingsFiles) {
  httplib::Server server;
  server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("OK", "text/plain");
  });
  server.Get("/down", [](const httplib::Request&, httplib::Response& res) {
    // The body is the expected "OK", so the status code alone makes this check fail.
    res.status = 503;
    res.set_content("OK", "text/plain");
  });
  // Binding yields the port before the serving thread starts, so the settings can name it.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  Installation tree;
  // After the URL come the expected status code and the expected body.
  tree.write("config/web/api/config.yml", "check-url: " + base + "/ok 200 OK\n");
  tree.write("config/web/db/config.yml", "check-url: " + base + "/down 200 OK\n");
  RunResult result = tree.run({});
  // stop() makes listen_after_bind return so that join() can finish. Destroying a thread that is
  // still joinable would end the whole test program.
  server.stop();
  serving.join();

  EXPECT_EQ(result.out, "▸ web\n├─ ⏳ api check\n├─ ✓ api check\n└─ ⏳ db check\n" + kRedSeq +
                            "└─ ✗ db check: code is different: expected 200, got 503\n" +
                            kResetSeq);
  EXPECT_EQ(result.err, red("Done: 1 succeeded, 1 failed") + red("1 of 2 action(s) failed"));
  EXPECT_EQ(result.status, 1);
}

// A body far larger than the tool's address space may grow (32 MiB here)
// passes a check that names no expected body: the tool keeps none of it.
TEST(ReportTest, UrlCheckReadsABodyLargerThanItsMemory) {
  // The skip returns from the test, so it has to come before the serving thread is started.
  if (kAddressSanitizer)
    GTEST_SKIP() << "the address space limit leaves no room for AddressSanitizer";
  httplib::Server server;
  server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    // This is 70 MiB, more than twice the limit set below, so a tool that kept the body could not
    // finish. Being constexpr, it can be used in the inner lambda without a capture.
    constexpr size_t kLength = size_t{70} << 20;
    // The body is sent piece by piece: each call writes at most one block of 1 MiB, or the
    // remaining length if that is smaller. The static block is built once and reused.
    res.set_content_provider(kLength, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               static const std::string block(1 << 20, 'x');
                               sink.write(block.data(), std::min(length, block.size()));
                               return offset < kLength;
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  Installation tree;
  tree.write("config/web/api/config.yml",
             "check-url: http://127.0.0.1:" + std::to_string(port) + "/big 200\n");
  tree.shell("web/db/check.sh", "echo fine\n");
  // ulimit -v counts in KiB, so 32768 is 32 MiB. The limit is set in a shell so that it binds the
  // tool and not the test program, and it survives exec. "$0" is the argument after the command
  // text, the tool's path, and exec makes the shell's status the tool's own.
  RunResult result = runProgram(
      {"/bin/sh", "-c", "ulimit -v 32768 && exec \"$0\"", tree.binary()},
      {tree.path(), {}});
  server.stop();
  serving.join();

  EXPECT_EQ(result.out, "▸ web\n├─ ⏳ api check\n├─ ✓ api check\n└─ ⏳ db check\n└─ ✓ db check\n"
                        "     fine\nDone: 2 action(s) succeeded\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// libcurl is opened at the first URL check. When it cannot be used, each URL
// check fails with the reason and every other action runs as usual.
TEST(ReportTest, UrlChecksFailAloneWhenLibcurlCannotBeLoaded) {
  Installation tree;
  // The file has 14 bytes, less than an ELF header, which is why the dynamic loader reports "file
  // too short".
  const std::string damaged = tree.write("lib/libcurl.so.4", "not a library\n");
  tree.write("config/web/api/config.yml", "check-url: http://127.0.0.1:1/a\n");
  tree.shell("web/db/check.sh", "echo fine\n");
  tree.write("config/web/ui/config.yml", "check-url: http://127.0.0.1:1/b\n");

  // The first library can't be opened at all; the second loads but lacks a function the tool
  // needs, and that reason names the symbol instead of a file.
  const struct {
    std::string folder;
    std::string reason;
  } cases[] = {
      {tree.at("lib"), damaged + ": file too short"},
      {QLANE_FAKE_LIBCURL_DIR, "missing symbol curl_global_cleanup"},
  };
  for (const auto& library : cases) {
    // The dynamic loader reads LD_LIBRARY_PATH when a process starts and searches it before the
    // system folders, so it has to be in the environment the tool is launched with.
    RunResult result = tree.run({}, {"", {{"LD_LIBRARY_PATH", library.folder}}});
    const std::string cause = ": cannot load libcurl.so.4: " + library.reason + "\n";
    // The second URL check, after a passing script, must give the same reason as the first, so a
    // failed load may not be reported just once.
    EXPECT_EQ(result.out, "▸ web\n├─ ⏳ api check\n" + kRedSeq +
                              "├─ ✗ api check: Get \"http://127.0.0.1:1/a\"" + cause + kResetSeq +
                              "├─ ⏳ db check\n├─ ✓ db check\n│    fine\n└─ ⏳ ui check\n" + kRedSeq +
                              "└─ ✗ ui check: Get \"http://127.0.0.1:1/b\"" + cause + kResetSeq);
    EXPECT_EQ(result.err, red("Done: 1 succeeded, 2 failed") + red("2 of 3 action(s) failed"));
    EXPECT_EQ(result.status, 1);
  }
}

// The waiting line is on the console while the action runs: the check
// script reads the tool's own standard output, redirected to a file.
TEST(ReportTest, WaitingLineIsWrittenBeforeTheActionRuns) {
  Installation tree;
  tree.shell("app/m/check.sh", "cat report.txt\n");
  // The script's relative report.txt is the redirected file because both the shell and the script
  // run in the tree's folder. The second cat prints the finished report for the comparison.
  RunResult result = runProgram({"/bin/sh", "-c", "./qlane > report.txt; cat report.txt"},
                                {tree.path(), {}});
  // The indented lines are what the file held while the script ran: the header and the waiting
  // line, with no result yet. Output to a file is normally buffered, so without a flush before the
  // launch they would be missing.
  EXPECT_EQ(result.out,
            "▸ app\n└─ ⏳ m check\n└─ ✓ m check\n"
            "     ▸ app\n     └─ ⏳ m check\n"
            "Done: 1 action(s) succeeded\n");
}

}  // namespace
