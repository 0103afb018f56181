#include "result_record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

#include "disk.h"
#include "system.h"
#include "testkit.h"
#include "unicode.h"

namespace {

using std::chrono::milliseconds;

const SystemTime kStarted{milliseconds(1772355907042)};  // 2026-03-01T09:05:07.042Z
const SystemTime kFinished = kStarted + milliseconds(1500);

actionResult result(std::string module, Error err, Output output, bool ran) {
  return {"Billing/" + module + " check", std::move(err), "Billing", module, "billing",
          module, std::move(output), ran, 12};
}

TEST(ResultRecordTest, RecordsEveryTargetInRunOrder) {
  RequestRun run{cliRequest{},
                 {result("api", std::nullopt, "API responding\r\n\r\nok\r\n\r\n", true),
                  result("worker", "check script not found", "", false)},
                 "1 of 2 action(s) failed"};
  EXPECT_EQ(resultRecordJson(run, kStarted, kFinished), R"({
  "version": 1,
  "qlaneVersion": ")" QLANE_VERSION R"(",
  "host": ")" + hostName() + R"(",
  "dryRun": false,
  "started": "2026-03-01T09:05:07.042Z",
  "finished": "2026-03-01T09:05:08.542Z",
  "exitStatus": 1,
  "error": "1 of 2 action(s) failed",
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
      "module": "api",
      "applicationFolder": "billing",
      "moduleFolder": "api",
      "action": "check",
      "ok": true,
      "error": null,
      "ran": true,
      "changed": false,
      "planned": null,
      "output": "API responding\n\nok",
      "outputBase64": "QVBJIHJlc3BvbmRpbmcNCg0Kb2sNCg0K",
      "durationMs": 12
    },
    {
      "application": "Billing",
      "module": "worker",
      "applicationFolder": "billing",
      "moduleFolder": "worker",
      "action": "check",
      "ok": false,
      "error": "check script not found",
      "ran": false,
      "changed": false,
      "planned": null,
      "output": "",
      "outputBase64": null,
      "durationMs": 12
    }
  ],
  "succeeded": 1,
  "failed": 1
}
)");
}

TEST(ResultRecordTest, RunsThatEndBeforeAnyTargetHaveNoTargets) {
  struct Case {
    RequestRun run;
    std::string expected;
  } cases[] = {
      {{std::nullopt, {}, "usage: qlane"},
       R"("exitStatus": 1,
  "error": "usage: qlane",
  "request": null,
  "ignoredSettings": null,
  "unknownSettings": null,
  "targets": [],
  "succeeded": 0,
  "failed": 0
})"},
      {{cliRequest{"shop", "run", "web", "deploy"}, {}, std::nullopt},
       R"("exitStatus": 0,
  "error": null,
  "request": {
    "application": "shop",
    "action": "run",
    "module": "web",
    "script": "deploy"
  },
  "ignoredSettings": null,
  "unknownSettings": null,
  "targets": [],
  "succeeded": 0,
  "failed": 0
})"},
  };
  for (const Case& c : cases) {
    std::string json = resultRecordJson(c.run, kStarted, kFinished);
    EXPECT_NE(json.find(c.expected), std::string::npos) << json;
  }
}

// A plan holds, for each target, the scripts it would launch and the
// requests it would make, and the settings files that were passed over.
TEST(ResultRecordTest, APlanRecordsEachTargetsStepsAndTheIgnoredSettings) {
  actionResult restart = result("api", std::nullopt, "", false);
  restart.planned = PlannedSteps{{"/t/api/stop.sh", {"sh", "/t/api/stop.sh"}, "/bin/sh", 90, ""},
                                 {"/t/api/start.sh", {"sh", "/t/api/start.sh"}, "/bin/sh", 0, ""}};
  actionResult url = result("web", std::nullopt, "", false);
  url.planned = PlannedSteps{{"", {}, "", 0, "http://ops:***@web/health"}};
  actionResult missing = result("worker", "run script not found", "", false);
  missing.planned = PlannedSteps{};
  RequestRun run{cliRequest{}, {restart, url, missing}, "1 of 3 action(s) would fail", true,
                 std::vector<std::string>{"/t/config/billing/config.yml"}};
  const std::string json = resultRecordJson(run, kStarted, kFinished);
  for (const std::string expected : {
           R"("dryRun": true,)",
           R"("ignoredSettings": [
    "/t/config/billing/config.yml"
  ],)",
           R"("ran": false,
      "changed": false,
      "planned": [
        {
          "script": "/t/api/stop.sh",
          "program": "/bin/sh",
          "command": [
            "sh",
            "/t/api/stop.sh"
          ],
          "timeLimitSeconds": 90
        },
        {
          "script": "/t/api/start.sh",)",
           R"("planned": [
        {
          "url": "http://ops:***@web/health"
        }
      ],)",
           R"("error": "run script not found",
      "ran": false,
      "changed": false,
      "planned": [],)",
       })
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;
}

// Script output is bytes: what is not UTF-8 must still give valid JSON, and
// the bytes themselves must not be lost.
TEST(ResultRecordTest, OutputThatIsNotUtf8IsReplacedAndKeptInBase64) {
  RequestRun run{cliRequest{},
                 {result("api\xff", "bad \xc3(", "caf\xe9 \xe2\x9c\x93\r\n", true)},
                 "1 of 1 action(s) failed"};
  std::string json = resultRecordJson(run, kStarted, kFinished);
  EXPECT_NE(json.find(R"("module": "api�")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("error": "bad �(")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("output": "caf� ✓")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("outputBase64": ")" + base64("caf\xe9 \xe2\x9c\x93\r\n") + "\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("error": "1 of 1 action(s) failed")"), std::string::npos) << json;
}

// `output` is the text the report shows; the exact bytes must come back
// from the record whatever the script wrote.
TEST(ResultRecordTest, TheCapturedBytesComeBackExactly) {
  // Large outputs go out in pieces: characters across their edges.
  std::string quotes(100000, '"');
  std::string escapedQuotes;
  for (size_t i = 0; i < quotes.size(); ++i)
    escapedQuotes += "\\\"";
  std::string accents, shownAccents;
  for (size_t i = 0; i < 60000; ++i) {
    accents += i % 7 == 0 ? "\xff" : "\xc3\xa9";
    shownAccents += i % 7 == 0 ? "�" : "é";
  }
  struct Case {
    std::string captured;
    std::string output;
    bool inBase64;
  } cases[] = {
      {quotes + "\n", escapedQuotes, false},
      {accents, shownAccents, true},
      {"", "", false},
      {"ok\n", "ok", false},
      {"lag: 42\n\nbehind\n", "lag: 42\\n\\nbehind", false},
      {"ok", "ok", true},
      {"ok\n\n", "ok", true},
      {"\n", "", true},
      {"a\r\nb\r\r\n\377\r\n\n", "a\\nb\\n�", true},
      {"\033[31m\tred\x01\n", "\\u001b[31m\\tred\\u0001", false},
      {"caf\xc3\xa9 \xe2\x9c\x93\n", "café ✓", false},
  };
  for (const Case& c : cases) {
    RequestRun run{cliRequest{}, {result("api", std::nullopt, c.captured, true)}, std::nullopt};
    std::string json = resultRecordJson(run, kStarted, kFinished);
    // The same from the spill file, characters across the pieces' edges.
    OutputStore store(5);
    RequestRun spilled{cliRequest{}, {result("api", std::nullopt, "", true)}, std::nullopt};
    spilled.results[0].output = outputIn(store, c.captured, 4);
    EXPECT_EQ(resultRecordJson(spilled, kStarted, kFinished), json);
    const std::string base64Field =
        c.inBase64 ? "\"" + base64(c.captured) + "\"" : std::string("null");
    EXPECT_NE(json.find("\"output\": \"" + c.output + "\",\n      \"outputBase64\": " +
                        base64Field + ","),
              std::string::npos)
        << json;
  }
}

// What a JSON library writes for `text` once each byte that is not part of
// valid UTF-8 became U+FFFD: the record must give the same bytes.
std::string libraryEscaped(std::string_view text) {
  std::string valid;
  while (!text.empty()) {
    const DecodedCharacter decoded = decodeUtf8(text);
    if (decoded.character == kNotACharacter)
      appendUtf8(valid, 0xFFFD);
    else
      valid.append(text.substr(0, decoded.length));
    text.remove_prefix(decoded.length);
  }
  const std::string quoted = nlohmann::json(valid).dump();
  return quoted.substr(1, quoted.size() - 2);
}

std::string escapedInPieces(std::string_view text, size_t limit) {
  std::string out;
  while (!text.empty()) {
    const size_t taken = appendJsonCharacters(out, text, limit);
    if (taken == 0)
      return out + "<no progress>";
    text.remove_prefix(taken);
  }
  return out;
}

TEST(ResultRecordTest, EscapesTextAsTheJsonLibraryDoes) {
  std::vector<std::string> texts = {
      "",
      "plain text",
      "\"quoted\" \\ back\\slash /",
      std::string("\0\x01\x07\b\t\n\x0b\f\r\x0e\x1b\x1f\x20\x7f", 15),
      "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 \xe2\x80\xa8",
      "\xff\xfe\x80\xbf",                  // bytes that start nothing
      "\xc3(\xe2\x9c\xf0\x9f\x98",       // sequences cut short
      "\xc0\xaf\xe0\x80\xaf",             // overlong forms
      "\xed\xa0\x80\xed\xbf\xbf",        // surrogates
      "\xf4\x90\x80\x80\xf8\x88\x80\x80\x80",  // beyond U+10FFFF
  };
  // Random bytes, weighted towards the ones that need care.
  std::mt19937 random(30);
  const std::string alphabet = std::string("\0\x01\x1f\"\\a\n\r\t\x7f\x80\xbf\xc3\xa9\xe2"
                                           "\x9c\x93\xed\xa0\xf0\x9f\xf4\x90\xff", 25);
  for (int i = 0; i < 2000; ++i) {
    std::string text(random() % 40, ' ');
    for (char& byte : text)
      byte = random() % 4 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    // Pieces end only at a character's edge, however small the limit.
    for (size_t limit : {size_t{1}, size_t{5}, size_t{1} << 16}) {
      ASSERT_EQ(escapedInPieces(text, limit), libraryEscaped(text))
          << base64(text) << " limit " << limit;
    }
  }
}

TEST(ResultRecordTest, Base64AndTimesInTheirStandardForms) {
  const std::pair<std::string, std::string> encodings[] = {
      {"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
  };
  for (const auto& [bytes, encoded] : encodings)
    EXPECT_EQ(base64(bytes), encoded) << bytes;
  EXPECT_EQ(rfc3339(SystemTime{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(rfc3339(kStarted), "2026-03-01T09:05:07.042Z");
  EXPECT_EQ(rfc3339(SystemTime{milliseconds(951782400999)}), "2000-02-29T00:00:00.999Z");
}

TEST(ResultRecordTest, WritesTheFileOrSaysWhyNot) {
  TempFolder folder;
  RequestRun run{std::nullopt, {}, "usage: qlane"};
  const std::string path = folder.at("record.json");
  ASSERT_EQ(writeResultRecord(path, run, kStarted, kFinished), std::nullopt);
  EXPECT_EQ(readWholeFile(path), resultRecordJson(run, kStarted, kFinished));
  Error error = writeResultRecord(folder.at("none/record.json"), run, kStarted, kFinished);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("create " + folder.at("none/record.json") + ": ", 0), 0u) << *error;
}

}  // namespace
