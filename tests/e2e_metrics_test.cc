// The metrics file of the built tool: what it holds after each kind of run,
// that Prometheus's own checker accepts it, and that asking for it changes
// nothing on the console.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "disk.h"
#include "testkit.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

#ifdef _WIN32
const std::string kShowVariable = "if defined QLANE_METRICS_FILE (echo set) else (echo unset)";
#else
const std::string kShowVariable = "echo ${QLANE_METRICS_FILE+set}${QLANE_METRICS_FILE-unset}";
#endif

class MetricsTree : public Sandbox {
 public:
  MetricsTree() {
    folder("config");
#ifndef _WIN32
    write("runners/shell.yml", "name: Shell Script\nextension: .sh\nrunner: sh %v\n");
#endif
  }
  // A script of the system's kind; `body` holds one line.
  void add(const std::string& name, const std::string& body) const {
    script("config/" + name + kScriptExtension, body + "\n");
  }
  RunResult runWithMetrics(const std::vector<std::string>& args,
                           std::map<std::string, std::optional<std::string>> variables = {}) const {
    variables.emplace("QLANE_METRICS_FILE", metricsPath());
    return run(args, {"", variables});
  }
  std::string metricsPath() const { return at("qlane.prom"); }
  // The series of the last run, without the families' comment lines (which
  // the unit test shows), and with the run's end and the durations set to
  // fixed values so that they can be compared; "(missing)" when there are
  // none.
  std::string metrics() const {
    std::optional<std::string> text = readWholeFile(metricsPath());
    if (!text)
      return "(missing)";
    std::string series = std::regex_replace(*text, std::regex("# (HELP|TYPE) .*\n"), "");
    return std::regex_replace(series, std::regex(R"(\} \d+\.\d{3}\n)"), "} S\n");
  }
};

// Prometheus's own reading of the file: promtool's check of the format and
// of its conventions, which says nothing when both are met.
void expectAcceptedByPromtool(const std::string& path) {
#ifndef _WIN32
  RunResult result =
      runProgram({"/bin/sh", "-c", "promtool check metrics <\"$0\" 2>&1", path});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
#else
  (void)path;  // Wine has no promtool; the Linux run checks the same text.
#endif
}

const std::string kBuildInfo = "qlane_build_info{version=\"" QLANE_VERSION "\"} 1\n";

const std::string kWorkedMetrics = kBuildInfo +
    R"(qlane_run_exit_status{application="everything",action="check"} 1
qlane_run_actions{application="everything",action="check"} 2
qlane_run_failed_actions{application="everything",action="check"} 1
qlane_run_ended_early{application="everything",action="check"} 0
qlane_run_last_end_timestamp_seconds{application="everything",action="check"} S
qlane_action_success{application="Billing",module="API Gateway",action="check",application_folder="billing",module_folder="api"} 1
qlane_action_success{application="Billing",module="ledger",action="check",application_folder="billing",module_folder="ledger"} 0
qlane_action_duration_seconds{application="Billing",module="API Gateway",action="check",application_folder="billing",module_folder="api"} S
qlane_action_duration_seconds{application="Billing",module="ledger",action="check",application_folder="billing",module_folder="ledger"} S
qlane_action_failure_info{application="Billing",module="ledger",action="check",application_folder="billing",module_folder="ledger",reason="exit_status"} 1
qlane_action_last_success_timestamp_seconds{application="Billing",module="API Gateway",action="check",application_folder="billing",module_folder="api"} S
)";

TEST(MetricsFile, HoldsEachTargetAndLeavesTheConsoleAsItIs) {
  MetricsTree tree;
  tree.write("config/billing/config.yml", "name: Billing\n");
  tree.write("config/billing/api/config.yml", "name: API Gateway\n");
  tree.add("billing/api/check", "echo API responding");
  tree.add("billing/ledger/check", exitWith(1));
  const std::vector<std::string> modes[] = {{}, {"--silent"}, {"--verbose"}};
  for (const std::vector<std::string>& args : modes) {
    RunResult plain = tree.run(args);
    RunResult measured = tree.runWithMetrics(args);
    EXPECT_EQ(measured.out, plain.out);
    EXPECT_EQ(measured.err, plain.err);
    EXPECT_EQ(measured.status, 1);
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(tree.metrics(), kWorkedMetrics);
    expectAcceptedByPromtool(tree.metricsPath());
  }

  // Beside the record, from the same run.
  RunResult both = tree.runWithMetrics({}, {{"QLANE_RESULT_FILE", tree.at("record.json")}});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(tree.metrics(), kWorkedMetrics);
  EXPECT_NE(readWholeFile(tree.at("record.json")), std::nullopt);
}

#ifndef _WIN32
// The exporter runs as a user of its own, whatever the caller's umask.
TEST(MetricsFile, EveryoneMayReadIt) {
  MetricsTree tree;
  tree.add("shop/web/check", "echo ok");
  tree.write("qlane.prom", "stale", 0600);
  RunResult result = runProgram({"/bin/sh", "-c", "umask 077 && exec \"$0\" shop",
                                 tree.binary()},
                                {"", {{"QLANE_METRICS_FILE", tree.metricsPath()}}});
  EXPECT_EQ(result.status, 0);
  struct stat status;
  ASSERT_EQ(::stat(tree.metricsPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// The timed check's time limit ends a run with a termination request while
// a check hangs: the metrics still hold every module the run named, the
// one cut short and those after it, and say that the run ended early. The
// request is sent once the module's script has started; checks go side by
// side or one at a time.
TEST(MetricsFile, AnInterruptedRunKeepsASeriesForEveryNamedModule) {
  MetricsTree tree;
  const std::string started = tree.at("started");
  tree.add("shop/b/check", "touch '" + started + "'; sleep 60");
  tree.add("shop/c/check", "sleep 60");
  tree.add("shop/d/check", "echo fine");
  const std::string terminate =
      "rm -f \"$1\"; \"$0\" shop check & qlane=$!\n"
      "while [ ! -e \"$1\" ]; do sleep 0.1; done\n"
      "kill -TERM $qlane; wait $qlane";
  const std::string module = R"(action="check",application_folder="shop",module_folder=)";
  for (const std::string jobs : {"1", "2"}) {
    RunResult result = runProgram({"/bin/sh", "-c", terminate, tree.binary(), started},
                                  {"", {{"QLANE_METRICS_FILE", tree.metricsPath()},
                                        {"QLANE_CHECK_JOBS", jobs}}});
    EXPECT_EQ(result.status, 1);
    const std::string text = tree.metrics();
    expectAcceptedByPromtool(tree.metricsPath());
    EXPECT_EQ(linesStartingWith(text, "qlane_action_success{"),
              R"(qlane_action_success{application="shop",module="b",)" + module + R"("b"} 0
qlane_action_success{application="shop",module="c",)" + module + R"("c"} 0
qlane_action_success{application="shop",module="d",)" + module + R"("d"} 0
)") << jobs << "\n" << text;
    EXPECT_NE(text.find("qlane_run_ended_early{application=\"shop\",action=\"check\","
                        "application_folder=\"shop\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(module="b",)" + module + R"("b",reason="interrupted"} 1)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(module="d",)" + module + R"("d",reason="not_reached"} 1)"),
              std::string::npos)
        << text;
  }
}

// The time of a module's last success outlives the runs where it fails, read
// back from the file the last run wrote.
TEST(MetricsFile, LastSuccessIsKeptAcrossRuns) {
  MetricsTree tree;
  tree.add("shop/web/check", "echo fine");
  const std::string family = "qlane_action_last_success_timestamp_seconds{";
  ASSERT_EQ(tree.runWithMetrics({"shop"}).status, 0);
  const std::string succeeded = linesStartingWith(*readWholeFile(tree.metricsPath()), family);
  ASSERT_NE(succeeded, "");
  tree.add("shop/web/check", exitWith(1));
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(tree.runWithMetrics({"shop"}).status, 1);
    EXPECT_EQ(linesStartingWith(*readWholeFile(tree.metricsPath()), family), succeeded) << run;
  }
}

// Every name the tool may meet: the format's escapes, bytes that are not
// UTF-8 (shown as U+FFFD) and characters outside ASCII.
TEST(MetricsFile, PromtoolAcceptsHostileNames) {
  MetricsTree tree;
  tree.write("config/shop/config.yml", "name: \"say \\\"hi\\\" C:\\\\apps\\\\\"\n");
  const std::string folders[] = {"line\nfeed", "bad\xff", "caf\xc3\xa9 \xe2\x98\x95",
                                 "quote\"back\\slash"};
  for (const std::string& folder : folders)
    tree.add("shop/" + folder + "/check", "echo ok");
  RunResult result = tree.runWithMetrics({"shop", "check"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::string text = tree.metrics();
  expectAcceptedByPromtool(tree.metricsPath());
  for (const std::string shown :
       {R"(module="line\nfeed")", "module=\"bad\xEF\xBF\xBD\"",
        "module=\"caf\xc3\xa9 \xe2\x98\x95\"", R"(module="quote\"back\\slash")",
        R"(application="say \"hi\" C:\\apps\\")"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;

  // The request's own words, as given.
  result = tree.runWithMetrics({"sh\"op\\\n\xfe", "run", "caf\xc3\xa9"});
  EXPECT_EQ(result.status, 1);
  text = tree.metrics();
  expectAcceptedByPromtool(tree.metricsPath());
  EXPECT_NE(text.find("{application=\"sh\\\"op\\\\\\n\xEF\xBF\xBD\",action=\"run\","
                      "script=\"caf\xc3\xa9\"}"),
            std::string::npos)
      << text;
}
#endif

// The four series of a run that ends before any target, with the run's end
// fixed as MetricsTree::metrics fixes it.
std::string runLevelSeries(const std::string& labels, const std::string& status) {
  return kBuildInfo + "qlane_run_exit_status" + labels + " " + status + "\nqlane_run_actions" +
         labels + " 0\nqlane_run_failed_actions" + labels + " 0\nqlane_run_ended_early" +
         labels + " 0\nqlane_run_last_end_timestamp_seconds" + labels + " S\n";
}

// A run that ends before any target still tells how it ended.
TEST(MetricsFile, RunsThatEndBeforeAnyTargetStillLeaveTheRunLevelMetrics) {
  struct Case {
    std::vector<std::string> args;
    std::string labels;
  } cases[] = {
      {{"shop", "check", "web", "extra", "words"}, R"({application="shop",action="check"})"},
      {{"shop", "chek"}, R"({application="shop",action="chek"})"},
      {{"nowhere"}, R"({application="nowhere",action="check"})"},
      {{"shop", "start", "nothing"},
       R"({application="shop",action="start",module="nothing",application_folder="shop"})"},
      {{"empty", "start"}, R"({application="empty",action="start",application_folder="empty"})"},
  };
  MetricsTree tree;
  tree.folder("config/empty");
  tree.add("shop/web/start", "echo started");
  for (const Case& c : cases) {
    RunResult plain = tree.run(c.args);
    RunResult result = tree.runWithMetrics(c.args);
    EXPECT_EQ(result.out, plain.out);
    EXPECT_EQ(result.err, plain.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(tree.metrics(), runLevelSeries(c.labels, "1"));
    expectAcceptedByPromtool(tree.metricsPath());
  }

  MetricsTree empty;
  RunResult nothing = empty.runWithMetrics({"shop", "start"});
  EXPECT_EQ(nothing.out, "No apps found\nNothing to do\n");
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(empty.metrics(), runLevelSeries(R"({application="shop",action="start"})", "0"));
  expectAcceptedByPromtool(empty.metricsPath());
}

TEST(MetricsFile, ListingsHelpAndCompletionWriteNone) {
  MetricsTree tree;
  tree.add("shop/web/check", "echo ok");
  const std::vector<std::string> cases[] = {
      {"--list"}, {"--list-runners"}, {"completion", "bash"}, {"__complete", ""}, {"--help"}};
  for (const std::vector<std::string>& args : cases) {
    tree.runWithMetrics(args);
    EXPECT_EQ(tree.metrics(), "(missing)") << args[0];
  }
}

// The caller asked for the file: a run that cannot write it fails, and says
// why after the lines of the run and before its own error.
TEST(MetricsFile, AFileThatCannotBeWrittenFailsTheRun) {
  MetricsTree tree;
  tree.add("shop/web/start", "echo started");
  tree.add("shop/web/stop", exitWith(1));
  const std::string path = tree.at("missing/qlane.prom");
  const std::string cannot = red("create " + path + ": " + missingFolderCause());
  const std::string record = tree.at("missing/record.json");
  const std::string cannotRecord = red("create " + record + ": " + missingFolderCause());
  const std::map<std::string, std::optional<std::string>> metricsOnly{
      {"QLANE_METRICS_FILE", path}};
  const std::map<std::string, std::optional<std::string>> both{{"QLANE_METRICS_FILE", path},
                                                                {"QLANE_RESULT_FILE", record}};

  RunResult plain = tree.run({"shop", "start"});
  RunResult started = tree.run({"shop", "start"}, {"", metricsOnly});
  EXPECT_EQ(started.out, plain.out);
  EXPECT_EQ(started.err, cannot);
  EXPECT_EQ(started.status, 1);

  RunResult startedWithBoth = tree.run({"shop", "start"}, {"", both});
  EXPECT_EQ(startedWithBoth.out, plain.out);
  EXPECT_EQ(startedWithBoth.err, cannotRecord + cannot);
  EXPECT_EQ(startedWithBoth.status, 1);

  RunResult stopped = tree.run({"--silent", "shop", "stop"}, {"", both});
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err, red("FAIL shop/web stop: exit status 1") + cannotRecord + cannot +
                             red("1 of 1 action(s) failed"));
  EXPECT_EQ(stopped.status, 1);
}

// A path that is not a regular file is refused before any script runs, as
// for the record.
TEST(MetricsFile, APathThatCannotTakeTheFileIsRefusedBeforeAnythingRuns) {
  MetricsTree tree;
  tree.add("shop/web/start", "echo started");
  const std::string folder = tree.folder("qlane.prom");
  RunResult result = tree.runWithMetrics({"shop", "start"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            red("refusing to write " + folder + ": it is a folder, not a regular file"));
  EXPECT_EQ(result.status, 1);
  // A plan writes no metrics and leaves their path alone.
  RunResult planned = tree.runWithMetrics({"shop", "start"}, {{"QLANE_DRY_RUN", "1"}});
  EXPECT_EQ(planned.err, "");
  EXPECT_EQ(planned.status, 0);
#ifndef _WIN32
  // The path is the caller's text: on the console it cannot steer the
  // terminal. Windows allows no control characters in a file name.
  const std::string steering = tree.folder("q\x1b[2J\x9b" "2J.prom");
  RunResult shown = tree.run({"shop", "start"}, {"", {{"QLANE_METRICS_FILE", steering}}});
  EXPECT_EQ(shown.err, red("refusing to write " + tree.path() +
                           "/q\\x1b[2J\\x9b2J.prom: it is a folder, not a regular file"));
#endif
}

// The metrics would replace the record written just before them: refused
// before anything runs, however the two paths are spelt. A plan writes no
// metrics and leaves their path alone.
TEST(MetricsFile, TheRecordAndTheMetricsAtOnePathAreRefusedBeforeAnythingRuns) {
  MetricsTree tree;
  tree.add("shop/web/start", "echo started");
  const std::string record = tree.at("out/qlane.json");
  tree.folder("out");
  struct Case {
    std::string metrics;
    std::map<std::string, std::optional<std::string>> more;
  } cases[] = {
      {record, {}},
      {tree.at("out/../out/./qlane.json"), {}},
#ifndef _WIN32
      {tree.at("elsewhere/qlane.json"), {}},  // a link to the same folder
#endif
  };
#ifndef _WIN32
  tree.link(tree.at("out"), "elsewhere");
#endif
  for (const Case& c : cases) {
    std::map<std::string, std::optional<std::string>> variables = c.more;
    variables.emplace("QLANE_RESULT_FILE", record);
    variables.emplace("QLANE_METRICS_FILE", c.metrics);
    RunResult result = tree.run({"shop", "start"}, {"", variables});
    EXPECT_EQ(result.out, "") << c.metrics;
    EXPECT_EQ(result.err, red("QLANE_RESULT_FILE and QLANE_METRICS_FILE name the same file: " +
                              c.metrics));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readWholeFile(record), std::nullopt);
  }
  // Two names in one folder are two files; an existing record is one file
  // under every name that leads to it.
  RunResult apart = tree.run({"shop", "start"}, {"", {{"QLANE_RESULT_FILE", record},
                                                      {"QLANE_METRICS_FILE", tree.at("out/m")}}});
  EXPECT_EQ(apart.err, "");
  EXPECT_EQ(apart.status, 0);
#ifndef _WIN32
  tree.link(record, "out/also.json");
  RunResult linked =
      tree.run({"shop", "start"}, {"", {{"QLANE_RESULT_FILE", tree.at("out/also.json")},
                                        {"QLANE_METRICS_FILE", record}}});
  EXPECT_EQ(linked.out, "");
  EXPECT_EQ(linked.status, 1);
#endif
  std::remove(record.c_str());
  RunResult planned = tree.run({"shop", "start"}, {"", {{"QLANE_RESULT_FILE", record},
                                                        {"QLANE_METRICS_FILE", record},
                                                        {"QLANE_DRY_RUN", "1"}}});
  EXPECT_EQ(planned.err, "");
  EXPECT_EQ(planned.status, 0);
  EXPECT_NE(readWholeFile(record).value_or("").find("\"dryRun\": true"), std::string::npos);
}

// A qlane that a script runs must not write over its caller's file.
TEST(MetricsFile, ScriptsDoNotSeeTheVariable) {
  MetricsTree tree;
  tree.add("shop/web/check", kShowVariable);
  RunResult result = tree.runWithMetrics({"shop"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("     unset\n"), std::string::npos) << result.out;
}

}  // namespace
