/*
 * Checks the metrics text by building small runs in memory, rendering them with metricsText and
 * comparing whole lines or blocks with literal text. The two helpers below fill in the parts of a
 * run that most cases don't care about, and the tests then override single fields, such as a
 * folder or the list of named targets. The end time is fixed, so every timestamp can be written
 * out exactly. Where earlier output matters, the text of one rendering is handed to the next as
 * the previous file, so nothing here touches the disk. The last test covers failureReason on its
 * own, from error text to label value.
 */
#include "metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "testkit.h"

namespace {

using std::chrono::milliseconds;

// 2026-03-01T09:05:08.542Z
const std::chrono::system_clock::time_point kFinished{milliseconds(1772355908542)};

// The folders are the same for every result built here, so a test with several targets in one run
// has to set moduleFolder itself if their folder labels are to differ. Only `err` is moved; the
// names are copied because the first field is also built from them, as in "shop/web check".
actionResult result(std::string application, std::string module, Error err, int64_t ms) {
  return {application + "/" + module + " check", std::move(err), application, module,
          "apps", "mods", "", true, ms};
}

// A run that named exactly the targets it acted on, as a run that is not
// ended early does.
RequestRun ran(std::optional<cliRequest> request, std::vector<actionResult> results,
               Error error) {
  // Aggregate initialisation sets only the request, the results and the error. The run's
  // applicationFolder is left unset, so run-level series carry no application_folder label unless
  // a test assigns it afterwards.
  RequestRun run{std::move(request), std::move(results), std::move(error)};
  // Reads run.results, since the `results` parameter has just been moved from. The named targets
  // are pushed in result order, which keeps the two lists parallel.
  for (const actionResult& result : run.results)
    run.named.push_back({result.application, result.module, result.applicationFolder,
                         result.moduleFolder});
  return run;
}

// Compares the complete output, so the order of the families, the HELP wording, the label order
// and the final line feed are all fixed by this one test. Any change to the text needs a matching
// change here.
TEST(MetricsTest, DescribesTheRunAndEachTargetInRunOrder) {
  // A default cliRequest stands for the application "everything" and the action "check", which is
  // what the run-level labels below show. The durations are in milliseconds and come out as
  // seconds with three decimals: 23 gives 0.023 and 61500 gives 61.500.
  RequestRun run = ran(cliRequest{},
                       {{"Billing/API check", std::nullopt, "Billing", "API Gateway", "billing",
                         "api", "", true, 23},
                        {"shop/worker check", "check script not found", "shop", "worker", "shop",
                         "worker", "", false, 61500}},
                       "1 of 2 action(s) failed");
  // No previous file is passed, so the failed shop/worker target has no last-success line, while
  // the other target gets the run's end time. QLANE_VERSION is spliced in between two raw
  // literals, so the expected text follows the version being built.
  EXPECT_EQ(metricsText(run, {}, kFinished),
            R"(# HELP qlane_build_info Always 1; the version of qlane that wrote the file.
# TYPE qlane_build_info gauge
qlane_build_info{version=")" QLANE_VERSION R"("} 1
# HELP qlane_run_exit_status The exit status of the run: 0 when every action succeeded, 1 otherwise.
# TYPE qlane_run_exit_status gauge
qlane_run_exit_status{application="everything",action="check"} 1
# HELP qlane_run_actions The number of actions of the run, one per module.
# TYPE qlane_run_actions gauge
qlane_run_actions{application="everything",action="check"} 2
# HELP qlane_run_failed_actions The number of actions of the run that failed.
# TYPE qlane_run_failed_actions gauge
qlane_run_failed_actions{application="everything",action="check"} 1
# HELP qlane_run_ended_early 1 when the run ended before reaching every module it named (interrupted), 0 otherwise.
# TYPE qlane_run_ended_early gauge
qlane_run_ended_early{application="everything",action="check"} 0
# HELP qlane_run_last_end_timestamp_seconds When the run ended, in seconds since the Unix epoch.
# TYPE qlane_run_last_end_timestamp_seconds gauge
qlane_run_last_end_timestamp_seconds{application="everything",action="check"} 1772355908.542
# HELP qlane_action_success Whether the action on the module succeeded (1) or failed or was not reached (0).
# TYPE qlane_action_success gauge
qlane_action_success{application="Billing",module="API Gateway",action="check",application_folder="billing",module_folder="api"} 1
qlane_action_success{application="shop",module="worker",action="check",application_folder="shop",module_folder="worker"} 0
# HELP qlane_action_duration_seconds How long the action on the module took, in seconds; NaN when it was not reached.
# TYPE qlane_action_duration_seconds gauge
qlane_action_duration_seconds{application="Billing",module="API Gateway",action="check",application_folder="billing",module_folder="api"} 0.023
qlane_action_duration_seconds{application="shop",module="worker",action="check",application_folder="shop",module_folder="worker"} 61.500
# HELP qlane_action_failure_info 1 for a module whose action failed or was not reached, with why.
# TYPE qlane_action_failure_info gauge
qlane_action_failure_info{application="shop",module="worker",action="check",application_folder="shop",module_folder="worker",reason="not_found"} 1
# HELP qlane_action_last_success_timestamp_seconds When the action on the module last succeeded, in seconds since the Unix epoch.
# TYPE qlane_action_last_success_timestamp_seconds gauge
qlane_action_last_success_timestamp_seconds{application="Billing",module="API Gateway",action="check",application_folder="billing",module_folder="api"} 1772355908.542
)");
}

// A run ended early (the timed check's time limit, any signal) keeps a
// series for every target it named, so that none goes stale and each one's
// alert holds.
TEST(MetricsTest, TargetsNotReachedKeepTheirSeries) {
  // Built by hand instead of with ran(), which would name only the two targets that have results.
  RequestRun run{cliRequest{"shop", "check", "", ""},
                 {result("shop", "web", std::nullopt, 5), result("shop", "db", "interrupted", 9)},
                 "interrupted"};
  // Three named targets against two results: "queue" is the one not reached, and this difference
  // is what must turn qlane_run_ended_early to 1.
  run.named = {{"shop", "web", "apps", "mods"},
               {"shop", "db", "apps", "db"},
               {"shop", "queue", "apps", "queue"}};
  // result() gave this target the folder "mods"; it has to agree with the folder of the "db" entry
  // named above for both to describe the same target.
  run.results[1].moduleFolder = "db";
  run.applicationFolder = "apps";
  const std::string text = metricsText(run, {}, kFinished);
  // Both the run-level and the target series are checked, because the early end shows in each: as
  // the flag here, and below as 0, NaN and "not_reached" for "queue". "db" was reached before the
  // interruption, so it keeps its real duration of 0.009 and the reason "interrupted".
  EXPECT_EQ(linesStartingWith(text, "qlane_run_ended_early"),
            "qlane_run_ended_early{application=\"shop\",action=\"check\","
            "application_folder=\"apps\"} 1\n");
  // The prefix leaves out the "# HELP" and "# TYPE" lines, which begin with "#". The result is
  // grouped by family first and by run order within each family.
  EXPECT_EQ(linesStartingWith(text, "qlane_action_"),
            R"(qlane_action_success{application="shop",module="web",action="check",application_folder="apps",module_folder="mods"} 1
qlane_action_success{application="shop",module="db",action="check",application_folder="apps",module_folder="db"} 0
qlane_action_success{application="shop",module="queue",action="check",application_folder="apps",module_folder="queue"} 0
qlane_action_duration_seconds{application="shop",module="web",action="check",application_folder="apps",module_folder="mods"} 0.005
qlane_action_duration_seconds{application="shop",module="db",action="check",application_folder="apps",module_folder="db"} 0.009
qlane_action_duration_seconds{application="shop",module="queue",action="check",application_folder="apps",module_folder="queue"} NaN
qlane_action_failure_info{application="shop",module="db",action="check",application_folder="apps",module_folder="db",reason="interrupted"} 1
qlane_action_failure_info{application="shop",module="queue",action="check",application_folder="apps",module_folder="queue",reason="not_reached"} 1
qlane_action_last_success_timestamp_seconds{application="shop",module="web",action="check",application_folder="apps",module_folder="mods"} 1772355908.542
)");
}

// Names are bytes; the format's label values are UTF-8 with three escapes.
TEST(MetricsTest, EscapesLabelValuesAndReplacesBytesThatAreNotUtf8) {
  // `name` holds the raw bytes and `shown` the text expected between the quotes of the label. In
  // the case with \xff\xc3( the \xc3 opens a two-byte sequence that "(" cannot continue, so each
  // of the two bytes gets its own U+FFFD and the "(" survives. Carriage return and tab pass
  // through unchanged, as only the line feed has an escape.
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"say \"hi\"", R"(say \"hi\")"},
      {R"(C:\apps\)", R"(C:\\apps\\)"},
      {"two\nlines", R"(two\nlines)"},
      {"cr\r tab\t", "cr\r tab\t"},
      {"Café ☕ 😀", "Café ☕ 😀"},
      {"bad\xff\xc3(", "bad\xEF\xBF\xBD\xEF\xBF\xBD("},
      {"\\\"\n", R"(\\\"\n)"},
  };
  for (const Case& c : cases) {
    // The same name serves as application and module, in the request as well as in the result, so
    // one case covers the names that were typed and the names that were configured.
    RequestRun run =
        ran(cliRequest{c.name, "start", c.name, ""}, {result(c.name, c.name, std::nullopt, 0)},
            std::nullopt);
    const std::string text = metricsText(run, {}, kFinished);
    // Run-level series put `module` after `action`, whereas target series put it before. With no
    // applicationFolder set on the run, there is no folder label here.
    const std::string request = "{application=\"" + c.shown + "\",action=\"start\",module=\"" +
                                c.shown + "\"} 1772355908.542\n";
    const std::string target = "{application=\"" + c.shown + "\",module=\"" + c.shown +
                               "\",action=\"start\",application_folder=\"apps\","
                               "module_folder=\"mods\"} 1\n";
    EXPECT_NE(text.find("qlane_run_last_end_timestamp_seconds" + request), std::string::npos)
        << text;
    EXPECT_NE(text.find("qlane_action_success" + target), std::string::npos) << text;
  }
}

// A run that ends before any target still tells how it ended, under the
// request's labels, or under the words given when they did not parse.
TEST(MetricsTest, RunsThatEndBeforeAnyTargetKeepTheRunLevelMetrics) {
  // An empty `request` stands for words that did not parse, and only then do `words` supply the
  // labels. The case with the single word "shop" shows that a missing action falls back to
  // "check".
  struct Case {
    std::optional<cliRequest> request;
    std::vector<std::string> words;
    Error error;
    std::string labels;
    std::string status;
  } cases[] = {
      {std::nullopt, {"shop", "chek"}, "unknown action \"chek\"",
       R"({application="shop",action="chek"})", "1"},
      {std::nullopt, {"shop"}, "usage", R"({application="shop",action="check"})", "1"},
      {cliRequest{"shop", "run", "", "backup"}, {"shop", "run", "backup"}, "no modules matched",
       R"({application="shop",action="run",script="backup"})", "1"},
      {cliRequest{"shop", "check", "web", ""}, {"shop", "check", "web"},
       "module \"web\" not found", R"({application="shop",action="check",module="web"})", "1"},
      {cliRequest{}, {}, std::nullopt, R"({application="everything",action="check"})", "0"},
  };
  for (const Case& c : cases) {
    // The run has neither results nor named targets, so its exit status can come only from its
    // error: 1 with an error, 0 without, while the action counts stay at 0.
    const std::string text = metricsText({c.request, {}, c.error}, c.words, kFinished);
    // The line feeds at both ends tie the match to a whole line, so neither a HELP line nor a
    // longer value such as "10" could satisfy it.
    EXPECT_NE(text.find("\nqlane_run_exit_status" + c.labels + " " + c.status + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nqlane_run_actions" + c.labels + " 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nqlane_run_failed_actions" + c.labels + " 0\n"), std::string::npos)
        << text;
    // Searches the whole text rather than line starts, so it also fails if a "# HELP" or "# TYPE"
    // line is left behind for a target family without samples.
    EXPECT_EQ(text.find("qlane_action_"), std::string::npos) << text;
  }
}

// Each target of a "run" carries the script, so that two scripts run on the
// same module keep series of their own.
TEST(MetricsTest, TargetsOfARunCarryTheScript) {
  RequestRun run = ran(cliRequest{"shop", "run", "web", "backup"},
                       {result("shop", "web", "exit status 3", 1)}, "1 of 1 action(s) failed");
  // The script label sits between `action` and the folder labels, and the 1 ms duration appears as
  // 0.001.
  EXPECT_NE(metricsText(run, {}, kFinished)
                .find("\nqlane_action_duration_seconds{application=\"shop\",module=\"web\","
                      "action=\"run\",script=\"backup\",application_folder=\"apps\","
                      "module_folder=\"mods\"} 0.001\n"),
            std::string::npos);
}

// Each series of `text` by its family and label set; a second series of a
// family with the same label set is one that the exporter would refuse or
// drop, which promtool does not tell.
std::vector<std::string> repeatedSeries(const std::string& text) {
  // Holds each name and label set met so far. A key is reported once for every repeat, so three
  // equal series give two entries, and an empty result means that all series are distinct.
  std::set<std::string> seen;
  std::vector<std::string> repeated;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    // When no line feed is left, find returns npos, and the minimum turns that into the end of the
    // text. A last line without a line feed is therefore still examined, and start then passes the
    // end and stops the loop.
    end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    if (line.starts_with("#"))
      continue;
    // Cuts at the last space, not the first, because label values may hold spaces, as in
    // module="API Gateway", while the sample value after them has none. Dropping the value
    // matters: two series that differ only in value still clash.
    const std::string key = line.substr(0, line.rfind(' '));
    if (!seen.insert(key).second)
      repeated.push_back(key);
  }
  return repeated;
}

TEST(MetricsTest, NoTwoSeriesOfAFamilyShareALabelSet) {
  // Takes each name next to its folder, which makes the cases easier to read; actionResult wants
  // both names first and then both folders, so the order changes inside.
  auto target = [](std::string application, std::string applicationFolder,
                   std::string module, std::string moduleFolder, Error error) {
    return actionResult{"", std::move(error), std::move(application), std::move(module),
                        std::move(applicationFolder), std::move(moduleFolder)};
  };
  // In each case the two targets agree in everything but one folder, or in what their names look
  // like once rendered. The escape cases pair a raw byte \xff with a folder literally spelled
  // \xff, and one backslash with two; they stay apart only because a folder's own backslashes are
  // doubled.
  struct Case {
    std::string what;
    std::vector<actionResult> results;
  } cases[] = {
      // Both show U+FFFD in their names, and are told apart by their folders.
      {"folders that differ in bytes that are not UTF-8",
       {target("shop", "shop", "bad\xff", "bad\xff", "exit status 1"),
        target("shop", "shop", "bad\xfe", "bad\xfe", std::nullopt)}},
      {"a byte that is not UTF-8 and its escape written out",
       {target("shop", "shop", "a", "a\xff", std::nullopt),
        target("shop", "shop", "a", "a\\xff", std::nullopt)}},
      {"a backslash and its escape written out",
       {target("shop", "shop", "a", "a\\", std::nullopt),
        target("shop", "shop", "a", "a\\\\", std::nullopt)}},
      {"one name in two applications",
       {target("Shop", "shop", "Web", "web", "exit status 1"),
        target("Shop", "shop2", "Web", "web", "exit status 1")}},
      {"one name for two modules",
       {target("shop", "shop", "Web", "web", std::nullopt),
        target("shop", "shop", "Web", "web2", std::nullopt)}},
  };
  for (const Case& c : cases) {
    RequestRun run = ran(cliRequest{}, c.results, "1 of 2 action(s) failed");
    const std::string text = metricsText(run, {}, kFinished);
    EXPECT_EQ(repeatedSeries(text), std::vector<std::string>{}) << c.what << "\n" << text;
    // Renders the run again with its own output as the previous file, so that looking up earlier
    // last-success values cannot bring in a repeated series either.
    EXPECT_EQ(repeatedSeries(metricsText(run, {}, kFinished, text)), std::vector<std::string>{})
        << c.what;
  }
}

TEST(MetricsTest, FolderLabelsKeepEveryByteAndNamesShowTheReplacement) {
  // The same bytes are used as name and as folder, so the two treatments can be compared side by
  // side within one series.
  RequestRun run = ran(cliRequest{"sh\xffop", "check", "", ""},
                       {{"", std::nullopt, "sh\xffop", "w\\b\xc3", "sh\xffop", "w\\b\xc3"}},
                       std::nullopt);
  // Set by hand because ran() leaves it out; without it the run-level line checked at the end
  // would have no application_folder label.
  run.applicationFolder = "sh\xffop";
  const std::string text = metricsText(run, {}, kFinished);
  // The folder value is escaped twice: first its own backslashes are doubled and the stray byte is
  // spelled out, then the format's escaping doubles every backslash again. So the one backslash in
  // the module folder ends up as four, and the byte \xc3 as two backslashes followed by xc3. In
  // the module name the backslash is doubled only once and the byte becomes U+FFFD.
  EXPECT_EQ(linesStartingWith(text, "qlane_action_success"),
            "qlane_action_success{application=\"sh\xEF\xBF\xBDop\",module=\"w\\\\b\xEF\xBF\xBD\","
            "action=\"check\",application_folder=\"sh\\\\xffop\",module_folder=\"w\\\\\\\\b\\\\xc3\"} "
            "1\n");
  EXPECT_EQ(linesStartingWith(text, "qlane_run_actions"),
            "qlane_run_actions{application=\"sh\xEF\xBF\xBDop\",action=\"check\","
            "application_folder=\"sh\\\\xffop\"} 1\n");
}

// The time of each target's last success comes from the file the tool
// wrote last, and only a value it would write is taken from there.
TEST(MetricsTest, LastSuccessIsCarriedFromThePreviousFile) {
  // One minute after kFinished, so a fresh timestamp (1772355968.542) can be told from a carried
  // one (1772355908.542).
  const std::chrono::system_clock::time_point later = kFinished + std::chrono::minutes(1);
  // The full label set, folders included, as result() produces it. The hand-written previous files
  // below reuse it, so the malformed values there are rejected for their value and not for a label
  // that fails to match.
  const std::string web = "{application=\"shop\",module=\"web\",action=\"check\","
                          "application_folder=\"apps\",module_folder=\"mods\"}";
  const std::string family = "qlane_action_last_success_timestamp_seconds";
  const RequestRun passed = ran(cliRequest{}, {result("shop", "web", std::nullopt, 1)},
                                std::nullopt);
  const RequestRun failed = ran(cliRequest{}, {result("shop", "web", "exit status 1", 1)},
                                "1 of 1 action(s) failed");
  const std::string first = metricsText(passed, {}, kFinished);
  // `run` is a reference to `passed` or `failed` above, which outlive the table. An empty
  // `expected` means that the family has no line at all. The third case feeds the output of one
  // failed run into the next, which shows that a failed run passes the old time on rather than
  // losing it after one step.
  struct Case {
    std::string what;
    const RequestRun& run;
    std::string previous;
    std::string expected;
  } cases[] = {
      {"a success", passed, first, family + web + " 1772355968.542\n"},
      {"a failure after a success", failed, first, family + web + " 1772355908.542\n"},
      {"a failure after a failure after a success", failed, metricsText(failed, {}, later, first),
       family + web + " 1772355908.542\n"},
      {"no file before", failed, "", ""},
      {"a value this tool does not write", failed,
       family + web + " 1 # injected\n" + family + web + " -1\n", ""},
      {"another target's value", failed,
       family + "{application=\"shop\",module=\"db\"} 5.000\n", ""},
  };
  // Each case is rendered at `later`, so only the success may show that time; a failure must show
  // the earlier time or nothing.
  for (const Case& c : cases)
    EXPECT_EQ(linesStartingWith(metricsText(c.run, {}, later, c.previous), family), c.expected) << c.what;
}

// The reason ends up as a label value, so a changed result here would start a different series for
// the same failure.
TEST(MetricsTest, FailureReasonsComeFromASmallFixedSet) {
  // Several errors share a beginning but not a reason, so the beginning alone cannot decide. Those
  // starting with "Get" give "time_limit", "connection" or "interrupted" depending on how they
  // end, and "fork/exec" gives "not_found" for a missing file but "refused" for a bad executable
  // format. Text that matches nothing known, such as "out of memory", falls to "other".
  struct Case {
    std::string error;
    std::string reason;
  } cases[] = {
      {"exit status 3", "exit_status"},
      {"signal: killed", "exit_status"},
      {"stopped: it reads from the terminal", "exit_status"},
      {"time limit exceeded (1m30s)", "time_limit"},
      {"Get \"http://127.0.0.1:1/\": context deadline exceeded", "time_limit"},
      {"check script not found", "not_found"},
      {"run script not found", "not_found"},
      {"exec: \"python\": executable file not found in $PATH", "not_found"},
      {"fork/exec /srv/start: no such file or directory", "not_found"},
      {"exec: \"python\": cannot run executable found relative to current directory",
       "refused"},
      {"fork/exec /srv/start.exe: exec format error", "refused"},
      {"refusing to run as root: /srv is writable by every user (mode 0777)", "refused"},
      {"bad timeout \"soon\"", "refused"},
      {"check url is bad", "refused"},
      {"code is different: expected 200, got 503", "http_answer"},
      {"body is different", "http_answer"},
      {"Get \"http://127.0.0.1:1/\": dial tcp 127.0.0.1:1: connect: connection refused",
       "connection"},
      {"Get \"http://127.0.0.1:1/\": unexpected EOF", "connection"},
      {"interrupted", "interrupted"},
      {"Get \"http://127.0.0.1:1/\": interrupted", "interrupted"},
      {"out of memory", "other"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureReason(c.error), c.reason) << c.error;
}

}  // namespace
