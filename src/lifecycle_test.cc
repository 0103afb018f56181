/*
 * Drives the start, stop, run, restart and fix actions of a module against real shell scripts
 * written to a temporary folder, and checks the text and error they report. Each script also
 * appends its name to a log, so the log shows which scripts ran and in what order. The fixture
 * swaps the global runner table for the length of a test, which the scripts need in order to be
 * launched through sh. The joining of outputs is also tested directly, without scripts.
 */
#include "app_module.h"

#include <signal.h>

#include <functional>

#include <gtest/gtest.h>

#include "disk.h"
#include "interrupt.h"
#include "paths.h"
#include "runners.h"
#include "testkit.h"
#include "testkit_set.h"

namespace {

// One script of a module folder: what it prints (a printf format) and how it
// exits.
struct FakeScript {
  std::string file;  // relative to the module folder
  // Pasted between single quotes in the script, so it must hold no single quote, and a percent
  // sign would start a conversion. Escapes are doubled in the C++ text so that the script's
  // printf, not the compiler, expands them.
  std::string prints;
  int exitCode = 0;
};

using Operation = std::function<Outcome(const AppModule&)>;

// An action of AppModule, carried out on one module in a set of its own.
Operation alone(void (AppModule::*action)(const Launcher&, const OutcomeFinished&) const) {
  // The member pointer is captured by value because the returned operation is called long after
  // this function has ended.
  return [action](const AppModule& m) {
    return runAlone<Outcome>(
        [&](const Launcher& via, OutcomeFinished finished) { (m.*action)(via, finished); });
  };
}

const Operation kStart = alone(&AppModule::Start);
const Operation kStop = alone(&AppModule::Stop);
const Operation kRestart = alone(&AppModule::Restart);
const Operation kFix = alone(&AppModule::Fix);
// Run takes a script name before the launcher, so its signature does not fit alone().
const Operation kRunDeploy = [](const AppModule& m) {
  return runAlone<Outcome>(
      [&](const Launcher& via, OutcomeFinished finished) { m.Run("deploy", via, finished); });
};

struct Case {
  const char* what;
  std::vector<FakeScript> scripts;
  Operation operation;
  // Only output and error are compared; ran and unchanged are left out of the table.
  Outcome expected;
  std::string calls;  // the scripts that ran, in order
};

// The module scripts are shell scripts, launched through a shell runner
// placed before the built-in ones.
class LifecycleTest : public testing::Test {
 protected:
  void SetUp() override {
    // The table is global to the process, so TearDown has to put it back for the tests that
    // follow.
    saved_ = runners;
    runners = {{"Shell Script", ".sh", "sh %v"},  {"Windows Executable", ".exe", "%v"},
               {"Python", ".py", "python %v"},      {"CMD Batch File", ".bat", "%v"}};
  }
  void TearDown() override { runners = saved_; }

 private:
  std::vector<ScriptRunner> saved_;
};

TEST_F(LifecycleTest, RunsScriptsAndFallsBack) {
  // A single script's output is passed on as it came, while a restart made of stop and start goes
  // through joinOutput, which trims. With a silent stop and a start printing "ok\n\n", the stop's
  // text is skipped and the start's is cut to "ok". When the stop fails, its outcome is handed on
  // alone and start never appears in the calls.
  const Case cases[] = {
      {"start keeps its trailing breaks", {{"start.sh", "started\\n\\n"}}, kStart,
       {"started\n\n", std::nullopt}, "start "},
      {"start missing", {{"stop.sh", ""}, {"run/start.sh", ""}}, kStart,
       {"", "start script not found"}, ""},
      {"stop fails", {{"stop.sh", "no\\n", 2}}, kStop, {"no\n", "exit status 2"}, "stop "},
      {"stop missing", {{"start.sh", ""}}, kStop, {"", "stop script not found"}, ""},
      {"run looks in the run folder", {{"deploy.sh", "wrong"}, {"run/deploy.sh", "deployed\\n"}},
       kRunDeploy, {"deployed\n", std::nullopt}, "deploy "},
      {"run ignores the module folder", {{"deploy.sh", "wrong"}}, kRunDeploy,
       {"", "run script not found"}, ""},
      {"restart script fails alone",
       {{"restart.sh", "r\\n", 2}, {"stop.sh", "s"}, {"start.sh", "t"}}, kRestart,
       {"r\n", "exit status 2"}, "restart "},
      {"restart joins stop and start", {{"stop.sh", "stopping\\r\\n"}, {"start.sh", "started\\n"}},
       kRestart, {"stopping\nstarted", std::nullopt}, "stop start "},
      {"restart without stop", {{"start.sh", "started"}}, kRestart,
       {"", "stop script not found"}, ""},
      {"restart with a failing stop", {{"stop.sh", "stopping", 1}, {"start.sh", "started"}},
       kRestart, {"stopping", "exit status 1"}, "stop "},
      {"restart with a silent stop", {{"stop.sh", ""}, {"start.sh", "ok\\n\\n"}}, kRestart,
       {"ok", std::nullopt}, "stop start "},
      {"restart with both silent", {{"stop.sh", ""}, {"start.sh", ""}}, kRestart,
       {"", std::nullopt}, "stop start "},
      {"restart without start", {{"stop.sh", "bye\\n\\r\\n"}}, kRestart,
       {"bye", "start script not found"}, "stop "},
      {"restart with a failing start", {{"stop.sh", "s\\n"}, {"start.sh", "f\\n", 4}}, kRestart,
       {"s\nf", "exit status 4"}, "stop start "},
      {"fix script fails alone", {{"fix.sh", "f", 5}, {"restart.sh", "r"}}, kFix,
       {"f", "exit status 5"}, "fix "},
      {"fix falls back to restart", {{"restart.sh", "r\\n"}, {"stop.sh", "s"}}, kFix,
       {"r\n", std::nullopt}, "restart "},
      {"fix falls back to stop and start", {{"stop.sh", "s\\n"}, {"start.sh", "t\\n"}}, kFix,
       {"s\nt", std::nullopt}, "stop start "},
      {"fix without stop", {{"start.sh", "t"}}, kFix, {"", "stop script not found"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    // Created empty beforehand, so that a case in which no script runs reads back "".
    const std::string log = temp.write("calls", "");
    for (const FakeScript& script : c.scripts) {
      // The log gets the bare name without folder or extension: run/deploy.sh and deploy.sh both
      // log "deploy ", and only the printed text tells them apart.
      const std::string name = lastElement(script.file);
      temp.write("module/" + script.file,
                 "printf '" + script.prints + "'\nprintf '" + name.substr(0, name.find('.')) +
                     " ' >> '" + log + "'\nexit " + std::to_string(script.exitCode) + "\n");
    }
    AppModule module{"Module", temp.at("module"), "SCRIPT"};

    Outcome outcome = c.operation(module);
    EXPECT_EQ(outcome.output, c.expected.output);
    EXPECT_EQ(outcome.error, c.expected.error);
    EXPECT_EQ(readWholeFile(log), c.calls);
  }
}

// Once an interruption has been counted nothing more is launched: an
// interrupted restart or fix never goes on to start the module.
TEST_F(LifecycleTest, LaunchesNothingOnceInterrupted) {
  TempFolder temp;
  const std::string log = temp.write("calls", "");
  for (const char* name : {"stop", "start"})
    temp.write(std::string("module/") + name + ".sh",
               std::string("printf '") + name + " ' >> '" + log + "'\n");
  AppModule module{"Module", temp.at("module"), "SCRIPT"};
  // Must be made before the raise, since SIGINT would otherwise end the test program by default.
  InterruptHandlers handlers;
  ::raise(SIGINT);
  // With no restart or fix script present, both fall through to Stop, whose error ends the chain
  // before Start.
  for (const Operation& operation : {kRestart, kFix, kStart}) {
    const Outcome outcome = operation(module);
    EXPECT_EQ(outcome.error, "interrupted");
    EXPECT_FALSE(outcome.ran);
  }
  EXPECT_EQ(readWholeFile(log), "");
}

TEST(JoinOutputTest, TrimsTrailingBreaksAndSkipsEmptyTexts) {
  using Texts = std::vector<Output>;
  // Only line breaks at the end are trimmed; spaces, tabs and leading breaks are content. In the
  // third case "a\r\n\n" is cut to "a", the next two texts have no content and add no separator,
  // and "b \t" follows after one break.
  const std::pair<Texts, std::string> cases[] = {
      {{}, ""},
      {{"", "\r\n\n\r"}, ""},
      {{"a\r\n\n", "", "\n\r", "b \t"}, "a\nb \t"},
      {{"\n lead\n inside\n", " "}, "\n lead\n inside\n "},
      {{"one", "two\r", "three"}, "one\ntwo\nthree"},
  };
  for (const auto& [texts, joined] : cases)
    EXPECT_EQ(joinOutput(texts), joined);
}

}  // namespace
