#include "metrics.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

// 2026-03-01T09:05:08.542Z
const std::chrono::system_clock::time_point kFinished{milliseconds(1772355908542)};

actionResult result(std::string application, std::string module, Error err, int64_t ms) {
  return {application + "/" + module + " check", std::move(err), application, module,
          "apps", "mods", "", true, ms};
}

TEST(MetricsTest, DescribesTheRunAndEachTargetInRunOrder) {
  RequestRun run{cliRequest{},
                 {{"Billing/API check", std::nullopt, "Billing", "API Gateway", "billing", "api",
                   "", true, 23},
                  {"shop/worker check", "check script not found", "shop", "worker", "shop",
                   "worker", "", false, 61500}},
                 "1 of 2 action(s) failed"};
  EXPECT_EQ(metricsText(run, {}, kFinished),
            R"(# HELP qlane_run_exit_status The exit status of the run: 0 when every action succeeded, 1 otherwise.
# TYPE qlane_run_exit_status gauge
qlane_run_exit_status{application="everything",action="check"} 1
# HELP qlane_run_actions The number of actions of the run, one per module.
# TYPE qlane_run_actions gauge
qlane_run_actions{application="everything",action="check"} 2
# HELP qlane_run_failed_actions The number of actions of the run that failed.
# TYPE qlane_run_failed_actions gauge
qlane_run_failed_actions{application="everything",action="check"} 1
# HELP qlane_run_last_end_timestamp_seconds When the run ended, in seconds since the Unix epoch.
# TYPE qlane_run_last_end_timestamp_seconds gauge
qlane_run_last_end_timestamp_seconds{application="everything",action="check"} 1772355908.542
# HELP qlane_action_success Whether the action on the module succeeded (1) or failed (0).
# TYPE qlane_action_success gauge
qlane_action_success{application="Billing",module="API Gateway",action="check",application_folder="billing",module_folder="api"} 1
qlane_action_success{application="shop",module="worker",action="check",application_folder="shop",module_folder="worker"} 0
# HELP qlane_action_duration_seconds How long the action on the module took, in seconds.
# TYPE qlane_action_duration_seconds gauge
qlane_action_duration_seconds{application="Billing",module="API Gateway",action="check",application_folder="billing",module_folder="api"} 0.023
qlane_action_duration_seconds{application="shop",module="worker",action="check",application_folder="shop",module_folder="worker"} 61.500
)");
}

// Names are bytes; the format's label values are UTF-8 with three escapes.
TEST(MetricsTest, EscapesLabelValuesAndReplacesBytesThatAreNotUtf8) {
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
    RequestRun run{cliRequest{c.name, "start", c.name, ""},
                   {result(c.name, c.name, std::nullopt, 0)},
                   std::nullopt};
    const std::string text = metricsText(run, {}, kFinished);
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
    const std::string text = metricsText({c.request, {}, c.error}, c.words, kFinished);
    EXPECT_NE(text.find("\nqlane_run_exit_status" + c.labels + " " + c.status + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nqlane_run_actions" + c.labels + " 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nqlane_run_failed_actions" + c.labels + " 0\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("qlane_action_"), std::string::npos) << text;
  }
}

// Each target of a "run" carries the script, so that two scripts run on the
// same module keep series of their own.
TEST(MetricsTest, TargetsOfARunCarryTheScript) {
  RequestRun run{cliRequest{"shop", "run", "web", "backup"},
                 {result("shop", "web", "exit status 3", 1)},
                 "1 of 1 action(s) failed"};
  EXPECT_NE(metricsText(run, {}, kFinished)
                .find("\nqlane_action_duration_seconds{application=\"shop\",module=\"web\","
                      "action=\"run\",script=\"backup\",application_folder=\"apps\","
                      "module_folder=\"mods\"} 0.001\n"),
            std::string::npos);
}

}  // namespace
