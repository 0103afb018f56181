// The result record of the built tool: what it holds after each kind of run,
// and that asking for it changes nothing on the console.

#include <gtest/gtest.h>

#include <regex>

#include "testkit.h"

#ifdef _WIN32
#include <windows.h>

#include "win32_text.h"
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const std::string kExtension = ".bat";
const std::string kLineEnd = "\r\n";
const std::string kExit2 = "exit /b 2";
// In the system's own words, which Wine words its own way.
const std::string kMissingFolderCause = systemMessage(ERROR_PATH_NOT_FOUND);
#else
const std::string kExtension = ".sh";
const std::string kLineEnd = "\n";
const std::string kExit2 = "exit 2";
const std::string kMissingFolderCause = "No such file or directory";
#endif

std::string red(const std::string& line) { return kRedSeq + line + "\n" + kResetSeq; }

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
      lines += c == '\n' ? kLineEnd : std::string(1, c);
    script("config/" + name + kExtension, lines);
  }
  RunResult runWithRecord(const std::vector<std::string>& args, const std::string& path) const {
    return run(args, {"", {{"QLANE_RESULT_FILE", path}}});
  }
  // The record of the last run, with times and durations set to fixed
  // values so that it can be compared.
  std::string record() const {
    std::string json = readFile(at("record.json"));
    json = std::regex_replace(json, std::regex(R"("durationMs": \d+)"), R"("durationMs": 0)");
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
  tree.add("billing/ledger/check", "echo lag: 42\necho behind\n" + kExit2 + "\n");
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
  "targets": [],)"},
      {{"--silnet", "shop", "start"}, R"("exitStatus": 1,
  "error": "unknown flag: --silnet",
  "request": null,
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
  tree.add("shop/web/stop", kExit2 + "\n");
  const std::string path = tree.at("missing/record.json");
  const std::string cannot = red("create " + path + ": " + kMissingFolderCause);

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

TEST(ResultRecord, ReplacesAnEarlierRecord) {
  RecordTree tree;
  tree.add("shop/web/start", "echo started\n");
  tree.write("record.json", "stale");
  RunResult result = tree.runWithRecord({"shop", "start"}, tree.at("record.json"));
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(tree.record().find(R"("ran": true,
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

}  // namespace
