#ifndef QLANE_SCRIPT_H_
#define QLANE_SCRIPT_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "runners.h"
#include "timeout.h"

// One thing an action would do, as a dry run finds it: launch a script
// through its runner, or make an HTTP request.
struct PlannedStep {
  // The script's path, the runner command's fields and the program that the
  // first field leads to; all empty for a request.
  std::string script;
  std::vector<std::string> command;
  std::string program;
  // The limit the script would run under in seconds; 0 for none.
  long long timeLimitSeconds = 0;
  // The URL a request would fetch, its password masked; empty for a script.
  std::string url;
  // The status code and the body the request expects, as the check-url
  // setting gives them (the body decoded); empty when it expects none.
  std::string expectedStatus{};
  std::string expectedBody{};
};

// The steps of one action, in the order it would take them.
using PlannedSteps = std::vector<PlannedStep>;

class Supervisor;

// Where an action's launches and requests go: into the run's set of running
// work, or, with a `plan` (a dry run), nowhere: each is settled as far as it
// can be without launching or sending anything and appended to the plan.
struct Launcher {
  Supervisor* set = nullptr;
  PlannedSteps* plan = nullptr;
};

// Gets the outcome of an action or of one of its scripts, once.
using OutcomeFinished = std::function<void(Outcome)>;

// A script file found in a module folder, with the runner that launches it.
struct Script {
  std::string Name;
  std::string AbsPath;
  ScriptRunner Runner;

  // Launches the runner's command for this script in `via`'s set; the
  // output is everything the child wrote to either stream. A `limit` that
  // could not be read fails with its error and runs nothing; one above zero
  // bounds the launch (see Supervisor::launch). `finished` gets the outcome
  // from a later step of the set, or at once when nothing is launched.
  //
  // With `via.plan`, launches nothing: settles all that a launch settles
  // before it creates the process (see planLaunch), and either appends the
  // step to the plan and succeeds without output, or fails as the launch
  // would; `finished` is called at once.
  void Start(const Launcher& via, const TimeLimitOrError& limit,
             const OutcomeFinished& finished) const;
};

// Splits a command template at white space and replaces every "%v" in each
// field with `scriptPath`. Fields are never split again.
std::vector<std::string> runnerArgs(std::string_view commandTemplate, std::string_view scriptPath);

#endif  // QLANE_SCRIPT_H_
