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
};

// The steps of one action, in the order it would take them.
using PlannedSteps = std::vector<PlannedStep>;

// A script file found in a module folder, with the runner that launches it.
struct Script {
  std::string Name;
  std::string AbsPath;
  ScriptRunner Runner;

  // Launches the runner's command for this script and waits for it; the
  // output is everything the child wrote to either stream. A `limit` that
  // could not be read fails with its error and runs nothing; one above zero
  // bounds the launch (see launchProcess).
  //
  // With a `plan`, launches nothing: settles all that a launch settles
  // before it creates the process (see planLaunch), and either appends the
  // step to `plan` and succeeds without output, or fails as the launch
  // would.
  Outcome Run(const TimeLimitOrError& limit = {}, PlannedSteps* plan = nullptr) const;
  // The same launch, started in the tool's set of running work (see
  // supervisor.h): `finished` gets the outcome once it has ended, at once
  // when nothing could be launched.
  void Start(const TimeLimitOrError& limit, const std::function<void(Outcome)>& finished) const;
};

// Splits a command template at white space and replaces every "%v" in each
// field with `scriptPath`. Fields are never split again.
std::vector<std::string> runnerArgs(std::string_view commandTemplate, std::string_view scriptPath);

#endif  // QLANE_SCRIPT_H_
