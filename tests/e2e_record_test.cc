// The result record of the built tool: what it holds after each kind of run,
// and that asking for it changes nothing on the console.

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "testkit.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// `text` as a JSON string holds it, for the paths of the tree.
std::string jsonText(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"')
      escaped += '\\';
    escaped += c;
  }
  return escaped;
}

class RecordTree : public Sandbox {
 public:
  RecordTree() {
    folder("config");
#ifndef _WIN32
    write("runners/shell.yml", "name: Shell Script\nextension: .sh\nrunner: sh %v\n");
#endif
  }
  // A script of the system's kind; `body` holds lines ended by "\n".
  void add(const std::string& name, const std::string& body) const {
    std::string lines;
    for (char c : body)
      lines += c == '\n' ? kScriptLineEnd : std::string(1, c);
    script("config/" + name + kScriptExtension, lines);
  }
  RunResult runWithRecord(const std::vector<std::string>& args, const std::string& path) const {
    return run(args, {"", {{"QLANE_RESULT_FILE", path}}});
  }
  // The record of the last run, with times and durations set to fixed
  // values so that it can be compared.
  std::string record() const {
    std::string json = readFile(at("record.json"));
    json = std::regex_replace(json, std::regex(R"("durationMs": \d+)"), R"("durationMs": 0)");
    json = std::regex_replace(json, std::regex(R"("host": ".*",)"), R"("host": "H",)");
    return std::regex_replace(json, std::regex(R"("\d{4}-\d\d-\d\dT[\d:.]{12}Z")"), R"("T")");
  }
  static std::string readFile(const std::string& path);
};

std::string RecordTree::readFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return "(missing)";
  std::string content;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    content.append(buffer, got);
  std::fclose(file);
  return content;
}

// Every record must follow the schema that the documentation publishes,
// checked by the system's Python with Debian's python3-jsonschema.
void expectValidRecord(const std::string& path) {
#ifndef _WIN32
  const std::string check =
      "import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "jsonschema.Draft202012Validator(schema).validate(json.load(open(sys.argv[2])))\n";
  RunResult result = runProgram(
      {"/usr/bin/python3", "-c", check, QLANE_SOURCE_DIR "/docs/result-record.schema.json", path});
  EXPECT_EQ(result.status, 0) << result.err;
#else
  (void)path;  // Wine has no Python; the Linux run validates the same records.
#endif
}

const std::string kWorkedRecord = R"({
  "version": 1,
  "qlaneVersion": ")" QLANE_VERSION R"(",
  "host": "H",
  "dryRun": false,
  "started": "T",
  "finished": "T",
  "exitStatus": 1,
  "error": "2 of 3 action(s) failed",
  "request": {
    "application": "everything",
    "action": "check",
    "module": "",
    "script": ""
  },
  "ignoredSettings": null,
  "unknownSettings": null,
  "targets": [
    {
      "application": "Billing",
      "module": "API Gateway",
      "applicationFolder": "billing",
      "moduleFolder": "api",
      "action": "check",
      "ok": true,
      "error": null,
      "ran": true,
      "changed": false,
      "planned": null,
      "output": "API responding",
      "outputBase64": null,
      "durationMs": 0
    },
    {
      "application": "Billing",
      "module": "ledger",
      "applicationFolder": "billing",
      "moduleFolder": "ledger",
      "action": "check",
      "ok": false,
      "error": "exit status 2",
      "ran": true,
      "changed": false,
      "planned": null,
      "output": "lag: 42\nbehind",
      "outputBase64": null,
      "durationMs": 0
    },
    {
      "application": "shop",
      "module": "worker",
      "applicationFolder": "shop",
      "moduleFolder": "worker",
      "action": "check",
      "ok": false,
      "error": "check script not found",
      "ran": false,
      "changed": false,
      "planned": null,
      "output": "",
      "outputBase64": null,
      "durationMs": 0
    }
  ],
  "succeeded": 1,
  "failed": 2
}
)";

// The worked record as this system's scripts write it: batch files end
// their lines with CR LF, which only the base64 form keeps.
std::string workedRecord() {
  std::string record = kWorkedRecord;
#ifdef _WIN32
  // "API responding\r\n" and "lag: 42\r\nbehind\r\n" in base64.
  const std::pair<std::string, std::string> outputs[] = {
      {"API responding", "QVBJIHJlc3BvbmRpbmcNCg=="},
      {"lag: 42\\nbehind", "bGFnOiA0Mg0KYmVoaW5kDQo="}};
  for (const auto& [shown, encoded] : outputs) {
    const std::string plain = "\"output\": \"" + shown + "\",\n      \"outputBase64\": ";
    const size_t at = record.find(plain + "null");
    record.replace(at, plain.size() + 4, plain + "\"" + encoded + "\"");
  }
#endif
  return record;
}

TEST(ResultRecord, HoldsEachTargetAndLeavesTheConsoleAsItIs) {
  RecordTree tree;
  tree.write("config/billing/config.yml", "name: Billing\n");
  tree.write("config/billing/api/config.yml", "name: API Gateway\n");
  tree.add("billing/api/check", "echo API responding\n");
  tree.add("billing/ledger/check", "echo lag: 42\necho behind\n" + exitWith(2) + "\n");
  tree.folder("config/shop/worker");
  const std::vector<std::string> modes[] = {{}, {"--silent"}, {"--verbose"}};
  for (const std::vector<std::string>& args : modes) {
    RunResult plain = tree.run(args);
    RunResult recorded = tree.runWithRecord(args, tree.at("record.json"));
    EXPECT_EQ(recorded.out, plain.out);
    EXPECT_EQ(recorded.err, plain.err);
    EXPECT_EQ(recorded.status, 1);
    EXPECT_EQ(recorded.status, plain.status);
    EXPECT_EQ(tree.record(), workedRecord());
    expectValidRecord(tree.at("record.json"));
  }
}

TEST(ResultRecord, RunsThatEndBeforeAnyTargetStillLeaveOne) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{"shop", "check", "web", "extra", "words"},
       R"("exitStatus": 1,
  "error": "usage: qlane [application] [action] [module]\n       qlane [application] run [script] [module]",
  "request": null,
  "ignoredSettings": null,
  "unknownSettings": null,
  "targets": [],)"},
      {{"--silnet", "shop", "start"}, R"("exitStatus": 1,
  "error": "unknown flag: --silnet",
  "request": null,
  "ignoredSettings": null,
  "unknownSettings": null,
  "targets": [],)"},
      {{"nowhere"}, R"("exitStatus": 1,
  "error": "application \"nowhere\" not found; available applications: empty, shop",)"},
      {{"empty", "start"}, R"("exitStatus": 1,
  "error": "no modules matched",
  "request": {
    "application": "empty",
    "action": "start",
    "module": "",
    "script": ""
  },
  "ignoredSettings": null,
  "unknownSettings": null,
  "targets": [],
  "succeeded": 0,
  "failed": 0)"},
  };
  RecordTree tree;
  tree.folder("config/empty");
  tree.add("shop/web/start", "echo started\n");
  for (const Case& c : cases) {
    RunResult result = tree.runWithRecord(c.args, tree.at("record.json"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(tree.record().find(c.tail), std::string::npos) << tree.record();
    expectValidRecord(tree.at("record.json"));
  }

  RecordTree empty;
  RunResult nothing = empty.runWithRecord({"shop", "start"}, empty.at("record.json"));
  EXPECT_EQ(nothing.out, "No apps found\nNothing to do\n");
  EXPECT_EQ(nothing.status, 0);
  EXPECT_NE(empty.record().find(R"("exitStatus": 0,
  "error": null,)"),
            std::string::npos)
      << empty.record();
}

TEST(ResultRecord, ListingsAndCompletionWriteNone) {
  RecordTree tree;
  tree.add("shop/web/check", "echo ok\n");
  const std::vector<std::string> cases[] = {
      {"--list"}, {"--list-runners"}, {"completion", "bash"}, {"__complete", ""}, {"--help"}};
  for (const std::vector<std::string>& args : cases) {
    tree.runWithRecord(args, tree.at("record.json"));
    EXPECT_EQ(RecordTree::readFile(tree.at("record.json")), "(missing)") << args[0];
  }
}

// The caller asked for the record: a run that cannot write it fails.
TEST(ResultRecord, ARecordThatCannotBeWrittenFailsTheRun) {
  RecordTree tree;
  tree.add("shop/web/start", "echo started\n");
  tree.add("shop/web/stop", exitWith(2) + "\n");
  const std::string path = tree.at("missing/record.json");
  const std::string cannot = red("create " + path + ": " + missingFolderCause());

  RunResult plain = tree.run({"shop", "start"});
  RunResult started = tree.runWithRecord({"shop", "start"}, path);
  EXPECT_EQ(started.out, plain.out);
  EXPECT_EQ(started.err, cannot);
  EXPECT_EQ(started.status, 1);

  RunResult stopped = tree.runWithRecord({"--silent", "shop", "stop"}, path);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err,
            red("FAIL shop/web stop: exit status 2") + cannot + red("1 of 1 action(s) failed"));
  EXPECT_EQ(stopped.status, 1);
}

// A script may say "nothing to do" by the exit status its module declares:
// the report shows a success as ever, the record tells it changed nothing,
// and a restart's fallback goes on as after a success.
TEST(ResultRecord, AnUnchangedExitStatusIsASuccessThatChangedNothing) {
  const std::string key = "unchanged-exit-status: ";
  struct Case {
    const char* what;
    // Module scripts under config/shop/web with their exit statuses, and
    // settings files under config/shop.
    std::map<std::string, int> scripts;
    std::map<std::string, std::string> settings;
    std::vector<std::string> args;
    // The tree's label, the red line's error (empty for a success), the
    // output lines and the record's "changed".
    std::string label;
    std::string error;
    std::string output;
    bool changed;
  } cases[] = {
      {"no key", {{"start", 100}}, {}, {"shop", "start"}, "web start", "exit status 100",
       "     start\n", true},
      {"the module's key", {{"start", 100}}, {{"web/config.yml", key + "100"}}, {"shop", "start"},
       "web start", "", "     start\n", false},
      {"the application's key", {{"start", 100}}, {{"config.yml", key + "100"}},
       {"shop", "start"}, "web start", "", "     start\n", false},
      {"the module's key first",
       {{"start", 100}},
       {{"config.yml", key + "100"}, {"web/config.yml", key + "101"}},
       {"shop", "start"}, "web start", "exit status 100", "     start\n", true},
      {"another success", {{"start", 0}}, {{"config.yml", key + "100"}}, {"shop", "start"},
       "web start", "", "     start\n", true},
      {"a bad value", {{"start", 0}}, {{"web/config.yml", key + "0100"}}, {"shop", "start"},
       "web start", "bad unchanged-exit-status \"0100\"", "", false},
      {"restart after an unchanged stop", {{"stop", 100}, {"start", 0}},
       {{"web/config.yml", key + "100"}}, {"shop", "restart"}, "web restart", "",
       "     stop\n     start\n", true},
      {"restart with nothing to do", {{"stop", 100}, {"start", 100}},
       {{"web/config.yml", key + "100"}}, {"shop", "restart"}, "web restart", "",
       "     stop\n     start\n", false},
      {"run", {{"run/deploy", 7}}, {{"web/config.yml", key + "7"}}, {"shop", "run", "deploy"},
       "web run deploy", "", "     deploy\n", false},
      {"a check", {{"check", 100}}, {{"web/config.yml", key + "100"}}, {"shop", "check"},
       "web check", "exit status 100", "     check\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordTree tree;
    for (const auto& [name, status] : c.scripts) {
      tree.add("shop/web/" + name, "echo " + name.substr(name.find('/') + 1) + "\n" +
                                       exitWith(status) + "\n");
    }
    for (const auto& [file, content] : c.settings)
      tree.write("config/shop/" + file, content + "\n");
    RunResult result = tree.runWithRecord(c.args, tree.at("record.json"));
    const bool failed = !c.error.empty();
    EXPECT_EQ(result.out, "▸ shop\n└─ ⏳ " + c.label + "\n" +
                              (failed ? red("└─ ✗ " + c.label + ": " + c.error)
                                      : "└─ ✓ " + c.label + "\n") +
                              c.output + (failed ? "" : "Done: 1 action(s) succeeded\n"));
    EXPECT_EQ(result.status, failed ? 1 : 0);
    const std::string changed = std::string(R"("changed": )") + (c.changed ? "true" : "false");
    EXPECT_NE(tree.record().find(changed), std::string::npos) << tree.record();
    expectValidRecord(tree.at("record.json"));
  }
}

TEST(ResultRecord, ReplacesAnEarlierRecord) {
  RecordTree tree;
  tree.add("shop/web/start", "echo started\n");
  tree.write("record.json", "stale");
  RunResult result = tree.runWithRecord({"shop", "start"}, tree.at("record.json"));
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(tree.record().find(R"("ran": true,
      "changed": true,
      "planned": null,
      "output": "started",)"),
            std::string::npos)
      << tree.record();
}

// A path that is not a regular file, or as root another user's file, is
// refused before any script runs, and stays as it was.
TEST(ResultRecord, APathThatCannotTakeTheRecordIsRefusedBeforeAnythingRuns) {
  RecordTree tree;
#ifdef _WIN32
  tree.add("shop/web/start", "echo ran> ran.txt\n");
#else
  tree.add("shop/web/start", "echo ran > ran.txt\n");
#endif
  struct Case {
    std::string path;
    std::string refusal;
  };
  std::vector<Case> cases = {{tree.folder("folder"), "it is a folder, not a regular file"}};
#ifdef _WIN32
  cases.push_back({"NUL", "it is a device, not a regular file"});
#else
  const std::string fifo = tree.at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string kept = tree.write("kept.json", "kept");
  tree.link(kept, "link.json");
  cases.push_back({fifo, "it is a FIFO, not a regular file"});
  cases.push_back({tree.at("link.json"), "it is a symbolic link, not a regular file"});
  if (::geteuid() == 0) {
    uid_t unused = 64999;
    while (::getpwuid(unused) != nullptr)
      --unused;
    const std::string theirs = tree.write("theirs.json", "theirs");
    ASSERT_EQ(::chown(theirs.c_str(), unused, 0), 0);
    cases.push_back({theirs, "as root: it belongs to uid " + std::to_string(unused)});
  }
#endif
  for (const Case& c : cases) {
    RunResult result = tree.runWithRecord({"shop", "start"}, c.path);
    const std::string separator = c.refusal.rfind("as root", 0) == 0 ? " " : ": ";
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, red("refusing to write " + c.path + separator + c.refusal));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(RecordTree::readFile(tree.at("ran.txt")), "(missing)") << c.path;
  }
#ifndef _WIN32
  EXPECT_EQ(RecordTree::readFile(tree.at("link.json")), "kept");
  if (::geteuid() == 0) {
    EXPECT_EQ(RecordTree::readFile(tree.at("theirs.json")), "theirs");
  }
#endif
}

// A qlane that a script runs must not write over its caller's record.
TEST(ResultRecord, ScriptsDoNotSeeTheRecordsPath) {
  RecordTree tree;
#ifdef _WIN32
  tree.add("shop/web/check", "if defined QLANE_RESULT_FILE (echo set) else (echo unset)\n");
#else
  tree.add("shop/web/check", "echo ${QLANE_RESULT_FILE-unset}\n");
#endif
  RunResult result = tree.runWithRecord({"shop", "check"}, tree.at("record.json"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(tree.record().find(R"("output": "unset",)"), std::string::npos) << tree.record();
}

// A dry run resolves and plans as the run would, launches nothing, shows
// the waiting lines and the failures to come, and leaves a plan as its
// record.
// A plan's output without the step lines of the last target, which show
// the runner's command: Windows has its own, checked under Linux alone.
std::string withoutWindowsSteps(const std::string& out) {
#ifdef _WIN32
  return std::regex_replace(out, std::regex("\n     [^\n]*"), "");
#else
  return out;
#endif
}

TEST(DryRun, PlansEachTargetWithoutLaunchingAnything) {
  RecordTree tree;
  tree.add("shop/api/start", "echo started > " + tree.at("api-started") + "\n");
  tree.write("config/shop/api/config.yml", "timeout: soon\n");
  tree.folder("config/shop/db");
  tree.add("shop/web/start", "echo started > " + tree.at("web-started") + "\n");
  // A misspelt key is ignored, as the tool always has; the plan names it.
  tree.write("config/shop/web/config.yml", "timeout: 90s\ntimout: 5s\n");
  tree.write("runners/zz.yml", "name: Zed\nextension: .zz\ncommand: zed %v\n");
  tree.write("config/shop/config.yml", "- not: settings\n");
  // Under its waiting line, each target's steps: here the command that would
  // run the web module's start script, and its limit.
#ifdef _WIN32
  const std::map<std::string, std::optional<std::string>> dry{{"QLANE_DRY_RUN", "1"}};
  const std::string webSteps = "";
#else
  const std::map<std::string, std::optional<std::string>> dry{{"QLANE_DRY_RUN", "1"},
                                                               {"PATH", "/usr/bin:/bin"}};
  const std::string webSteps =
      "     /usr/bin/sh " + tree.at("config/shop/web/start.sh") + " (time limit 1m30s)\n";
#endif
  const std::string plan = "\xE2\x96\xB8 shop\n"
                           "\xE2\x94\x9C\xE2\x94\x80 \xE2\x8F\xB3 api start\n" +
                           red("\xE2\x94\x9C\xE2\x94\x80 \xE2\x9C\x97 api start: bad timeout \"soon\"") +
                           "\xE2\x94\x9C\xE2\x94\x80 \xE2\x8F\xB3 db start\n" +
                           red("\xE2\x94\x9C\xE2\x94\x80 \xE2\x9C\x97 db start: start script not found") +
                           "\xE2\x94\x94\xE2\x94\x80 \xE2\x8F\xB3 web start\n" + webSteps;

  RunResult planned = tree.run({"shop", "start"}, {"", dry});
  EXPECT_EQ(withoutWindowsSteps(planned.out), plan);
  EXPECT_EQ(planned.err, red("2 of 3 action(s) would fail"));
  EXPECT_EQ(planned.status, 1);
  RunResult silent = tree.run({"--silent", "shop", "start"}, {"", dry});
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, red("FAIL shop/api start: bad timeout \"soon\"") +
                            red("FAIL shop/db start: start script not found") +
                            red("2 of 3 action(s) would fail"));

  auto recordedFiles = dry;
  recordedFiles.emplace("QLANE_RESULT_FILE", tree.at("record.json"));
  recordedFiles.emplace("QLANE_METRICS_FILE", tree.at("metrics.prom"));
  RunResult recorded = tree.run({"shop", "start"}, {"", recordedFiles});
  EXPECT_EQ(withoutWindowsSteps(recorded.out), plan);
  EXPECT_EQ(RecordTree::readFile(tree.at("web-started")), "(missing)");
  // Metrics tell what runs did; a plan leaves them as they were.
  EXPECT_EQ(RecordTree::readFile(tree.at("metrics.prom")), "(missing)");
  const std::string record = tree.record();
  const std::vector<std::string> expectations = {
           R"("dryRun": true,)",
           R"("error": "2 of 3 action(s) would fail",)",
           R"("ignoredSettings": [
    ")" + jsonText(tree.at("config/shop/config.yml")) + R"("
  ],
  "unknownSettings": [
    {
      "file": ")" + jsonText(tree.at("runners/zz.yml")) + R"(",
      "key": "command"
    },
    {
      "file": ")" + jsonText(tree.at("config/shop/web/config.yml")) + R"(",
      "key": "timout"
    }
  ],)",
           R"("error": "start script not found",
      "ran": false,
      "changed": false,
      "planned": [],)",
           R"("ran": false,
      "changed": false,
      "planned": [
        {
          "script": ")" + jsonText(tree.at("config/shop/web/start" + kScriptExtension)) + R"(",)",
           R"("timeLimitSeconds": 90
        }
      ],
      "output": "",)",
       };
  for (const std::string& expected : expectations)
    EXPECT_NE(record.find(expected), std::string::npos) << expected << "\n" << record;
  expectValidRecord(tree.at("record.json"));
}

// QLANE_DRY_RUN takes "1" for a plan and "0" or nothing for a run; any
// other value stops before anything runs.
TEST(DryRun, AnUnusableValueFailsBeforeAnythingRuns) {
  RecordTree tree;
  tree.add("shop/web/start", "echo started\n");
  for (const std::string value : {"yes", "true", "2", " 1", "1 ", "01"}) {
    RunResult result = tree.run({"shop", "start"}, {"", {{"QLANE_DRY_RUN", value},
                                                         {"QLANE_RESULT_FILE",
                                                          tree.at("record.json")}}});
    EXPECT_EQ(result.out, "") << value;
    EXPECT_EQ(result.err, red("bad QLANE_DRY_RUN \"" + value + "\"")) << value;
    EXPECT_EQ(result.status, 1) << value;
    EXPECT_NE(tree.record().find(R"("error": "bad QLANE_DRY_RUN \")" + value + R"(\"",)"),
              std::string::npos)
        << tree.record();
  }
  const RunResult plain = tree.run({"shop", "start"});
  for (const std::string value : {"", "0"}) {
    RunResult result = tree.run({"shop", "start"}, {"", {{"QLANE_DRY_RUN", value}}});
    EXPECT_EQ(result.out, plain.out) << value;
    EXPECT_EQ(result.status, 0) << value;
  }
}

#ifndef _WIN32
// Fallbacks are planned as the run would take them, each script with the
// command that would run it and its time limit (QLANE_TIMEOUT where neither
// the module nor its application sets one); a URL check plans its request.
TEST(DryRun, PlansFallbacksCommandsLimitsAndRequests) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string timeLimit;  // QLANE_TIMEOUT
    std::string planned;  // the target's "planned" list, compact; %M the module folder
    std::string shown;  // the lines under its waiting line, then the closing line
  } cases[] = {
      {"restart as stop then start",
       {{"config/shop/web/stop.sh", ""}, {"config/shop/web/start.sh", ""}},
       {"shop", "restart"}, "",
       "[stop.sh: /usr/bin/sh sh %M/stop.sh 0][start.sh: /usr/bin/sh sh %M/start.sh 0]",
       "     /usr/bin/sh %M/stop.sh\n     /usr/bin/sh %M/start.sh\n1 action(s) would run\n"},
      {"fix through its own script", {{"config/shop/web/fix.sh", ""}}, {"shop", "fix"}, "",
       "[fix.sh: /usr/bin/sh sh %M/fix.sh 0]", "     /usr/bin/sh %M/fix.sh\n1 action(s) would run\n"},
      {"fix as restart, stop missing", {{"config/shop/web/start.sh", ""}}, {"shop", "fix"}, "",
       "", red("\xE2\x94\x94\xE2\x94\x80 \xE2\x9C\x97 web fix: stop script not found")},
      {"stop", {{"config/shop/web/stop.sh", ""}}, {"shop", "stop"}, "",
       "[stop.sh: /usr/bin/sh sh %M/stop.sh 0]", "     /usr/bin/sh %M/stop.sh\n1 action(s) would run\n"},
      {"run of a script", {{"config/shop/web/run/deploy.sh", ""}}, {"shop", "run", "deploy"}, "",
       "[deploy.sh: /usr/bin/sh sh %M/run/deploy.sh 0]",
       "     /usr/bin/sh %M/run/deploy.sh\n1 action(s) would run\n"},
      {"a check script", {{"config/shop/web/check.sh", ""}}, {"shop", "check"}, "90",
       "[check.sh: /usr/bin/sh sh %M/check.sh 90]",
       "     /usr/bin/sh %M/check.sh (time limit 1m30s)\n1 action(s) would run\n"},
      {"the caller's time limit", {{"config/shop/web/start.sh", ""}}, {"shop", "start"}, "5m",
       "[start.sh: /usr/bin/sh sh %M/start.sh 300]",
       "     /usr/bin/sh %M/start.sh (time limit 5m0s)\n1 action(s) would run\n"},
      {"the application's limit first",
       {{"config/shop/web/start.sh", ""}, {"config/shop/config.yml", "timeout: 10s\n"}},
       {"shop", "start"}, "5m", "[start.sh: /usr/bin/sh sh %M/start.sh 10]",
       "     /usr/bin/sh %M/start.sh (time limit 10s)\n1 action(s) would run\n"},
      {"the module's own limit first",
       {{"config/shop/web/start.sh", ""}, {"config/shop/web/config.yml", "timeout: 0\n"}},
       {"shop", "start"}, "5m", "[start.sh: /usr/bin/sh sh %M/start.sh 0]",
       "     /usr/bin/sh %M/start.sh\n1 action(s) would run\n"},
      {"a caller's limit that cannot be read", {{"config/shop/web/start.sh", ""}},
       {"shop", "start"}, "soon", "",
       red("\xE2\x94\x94\xE2\x94\x80 \xE2\x9C\x97 web start: bad timeout \"soon\"")},
      {"a URL check",
       {{"config/shop/web/config.yml", "check-url: http://ops:pw@127.0.0.1:1/ 200\n"}},
       {"shop", "check"}, "", "[http://ops:***@127.0.0.1:1/]",
       "     GET http://ops:***@127.0.0.1:1/, expecting status 200\n1 action(s) would run\n"},
      {"a URL check with a body",
       {{"config/shop/web/config.yml", "check-url: http://127.0.0.1:1/a+b 200 all+good%21\n"}},
       {"shop", "check"}, "", "[http://127.0.0.1:1/a+b]",
       "     GET http://127.0.0.1:1/a+b, expecting status 200 and body \"all good!\"\n"
       "1 action(s) would run\n"},
      {"an argument that needs quotes",
       {{"config/shop/web/start.sh", ""},
        {"runners/shell.yml", "name: Shell Script\nextension: .sh\nrunner: sh %v x\"y\n"}},
       {"shop", "start"}, "", "[start.sh: /usr/bin/sh sh %M/start.sh x\"y 0]",
       "     /usr/bin/sh %M/start.sh \"x\\\"y\"\n1 action(s) would run\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordTree tree;
    for (const auto& [file, content] : c.files)
      tree.write(file, content, 0755);
    const std::string recordPath = tree.at("record.json");
    RunResult result = tree.run(c.args, {"", {{"QLANE_DRY_RUN", "1"},
                                              {"QLANE_TIMEOUT", c.timeLimit},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"QLANE_RESULT_FILE", recordPath}}});
    EXPECT_EQ(result.status, c.planned.empty() ? 1 : 0) << result.err;
    const std::string script = "python3 -c \"import json,sys\n"
        "for t in json.load(open(sys.argv[1]))['targets']:\n"
        "  for s in t['planned']:\n"
        "    print('[' + (s['url'] if 'url' in s else s['script'].rsplit('/',1)[1] + ': ' + "
        "s['program'] + ' ' + ' '.join(s['command']) + ' ' + str(s['timeLimitSeconds'])) + ']', end='')\"";
    RunResult shown = runProgram({"/bin/sh", "-c", script + " \"$1\"", "sh", recordPath});
    auto withFolder = [&tree](std::string text) {
      for (size_t at; (at = text.find("%M")) != std::string::npos;)
        text.replace(at, 2, tree.at("config/shop/web"));
      return text;
    };
    EXPECT_EQ(shown.out, withFolder(c.planned));
    const std::string action = c.args[1] == "run" ? "run " + c.args[2] : c.args[1];
    EXPECT_EQ(result.out, "\xE2\x96\xB8 shop\n\xE2\x94\x94\xE2\x94\x80 \xE2\x8F\xB3 web " +
                              action + "\n" + withFolder(c.shown));
  }
}
#endif

#ifndef _WIN32
// As root a plan meets the refusals a run meets right before it launches: a
// script that every user may change is refused alike.
TEST(DryRun, AsRootMeetsTheRunsRefusals) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "the rule holds as root only";
  RecordTree tree;
  const std::string script = tree.write("config/shop/web/start.sh", "echo started\n");
  ASSERT_EQ(::chmod(script.c_str(), 0666), 0);
  const auto failureLine = [](const std::string& out) {
    const size_t mark = out.find("\xE2\x9C\x97");
    return mark == std::string::npos ? "(none)" : out.substr(mark, out.find('\n', mark) - mark);
  };
  RunResult planned = tree.run({"shop", "start"}, {"", {{"QLANE_DRY_RUN", "1"}}});
  RunResult run = tree.run({"shop", "start"});
  EXPECT_EQ(planned.status, 1);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(failureLine(run.out).find("writable by every user"), std::string::npos) << run.out;
  EXPECT_EQ(failureLine(planned.out), failureLine(run.out));
}
#endif

#ifndef _WIN32
// A plan meets every refusal a launch meets before the process exists, with
// the run's own words: a program that is missing, one without an execute
// bit, a folder in its place.
TEST(DryRun, MeetsTheLaunchErrorsOfTheRun) {
  struct Case {
    std::string runner;  // the runner's command; %T the tree
    std::string failure;  // after "✗ web start: "
  } cases[] = {
      {"%T/missing/program %v", "fork/exec %T/missing/program: no such file or directory"},
      {"%v", "fork/exec %T/config/shop/web/start.run: permission denied"},
      {"%T/config %v", "fork/exec %T/config: permission denied"},
  };
  for (const Case& c : cases) {
    RecordTree tree;
    const auto inTree = [&tree](std::string text) {
      for (size_t at; (at = text.find("%T")) != std::string::npos;)
        text.replace(at, 2, tree.path());
      return text;
    };
    SCOPED_TRACE(c.runner);
    tree.write("runners/run.yml", "name: Direct\nextension: .run\nrunner: '" + inTree(c.runner) +
                                      "'\n");
    tree.write("config/shop/web/start.run", "#!/bin/sh\necho started\n", 0644);
    const std::string failure =
        red("\xE2\x94\x94\xE2\x94\x80 \xE2\x9C\x97 web start: " + inTree(c.failure));
    RunResult planned = tree.run({"shop", "start"}, {"", {{"QLANE_DRY_RUN", "1"}}});
    RunResult run = tree.run({"shop", "start"});
    EXPECT_NE(run.out.find(failure), std::string::npos) << run.out;
    EXPECT_NE(planned.out.find(failure), std::string::npos) << planned.out;
    EXPECT_EQ(planned.err, red("1 of 1 action(s) would fail"));
    EXPECT_EQ(planned.status, 1);
  }
}
#endif

#ifndef _WIN32
// `ran` tells a caller whether the module may have been touched: true once a
// process was created or a request went out, false for every cause that
// ends the action before.
TEST(ResultRecord, RanTellsWhetherAProcessWasCreatedOrARequestSent) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    // The target's "error" as JSON; empty when its wording is the system's.
    std::string error;
    bool ran;
  } cases[] = {
      {"runner program not found",
       {{"runners/none.yml", "name: None\nextension: .none\nrunner: no-such-program %v\n"},
        {"config/shop/web/start.none", ""}},
       {"shop", "start"},
       R"("exec: \"no-such-program\": executable file not found in $PATH")",
       false},
      {"program found through a relative PATH entry",
       {{"runners/rel.yml", "name: Rel\nextension: .rel\nrunner: relprog %v\n"},
        {"config/shop/web/start.rel", ""}},
       {"shop", "start"},
       R"("exec: \"relprog\": cannot run executable found relative to current directory")",
       false},
      {"no script", {{"config/shop/web/config.yml", ""}}, {"shop", "stop"},
       R"("stop script not found")", false},
      {"bad timeout",
       {{"config/shop/web/config.yml", "timeout: soon\n"}, {"config/shop/web/start.sh", ""}},
       {"shop", "start"}, R"("bad timeout \"soon\"")", false},
      {"a scheme other than http",
       {{"config/shop/web/config.yml", "check-url: ftp://127.0.0.1/\n"}}, {"shop", "check"},
       R"("Get \"ftp://127.0.0.1/\": unsupported protocol scheme \"ftp\"")", false},
      {"a URL without scheme", {{"config/shop/web/config.yml", "check-url: :bad\n"}},
       {"shop", "check"}, R"("parse \":bad\": missing protocol scheme")", false},
      {"a program the system cannot start",
       {{"runners/self.yml", "name: Self\nextension: .bin\nrunner: '%v'\n"},
        {"config/shop/web/start.bin", "\x7f" "ELF garbage"}},
       {"shop", "start"}, "", false},
      {"a script that fails", {{"config/shop/web/start.sh", "exit 2\n"}}, {"shop", "start"},
       R"("exit status 2")", true},
      {"a request nobody answers",
       {{"config/shop/web/config.yml", "check-url: http://127.0.0.1:1/\n"}}, {"shop", "check"},
       "", true},
      {"restart whose stop ran and start is missing", {{"config/shop/web/stop.sh", ""}},
       {"shop", "restart"}, R"("start script not found")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordTree tree;
    tree.script("bin/relprog", "exit 0\n");
    for (const auto& [file, content] : c.files)
      tree.write(file, content, 0755);
    RunResult result =
        tree.run(c.args, {tree.path(), {{"QLANE_RESULT_FILE", tree.at("record.json")},
                                        {"PATH", "bin:/usr/bin:/bin"}}});
    EXPECT_EQ(result.status, 1);
    const std::string record = tree.record();
    const std::string ran = std::string(R"("ran": )") + (c.ran ? "true" : "false");
    EXPECT_NE(record.find(ran), std::string::npos) << record;
    if (!c.error.empty()) {
      EXPECT_NE(record.find(R"("error": )" + c.error + ",\n      " + ran), std::string::npos)
          << record;
    }
  }
}
#endif

}  // namespace
