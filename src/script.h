#ifndef QLANE_SCRIPT_H_
#define QLANE_SCRIPT_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "runners.h"
#include "timeout.h"

// A script file found in a module folder, with the runner that launches it.
struct Script {
  std::string Name;
  std::string AbsPath;
  ScriptRunner Runner;

  // Launches the runner's command for this script and waits for it; the
  // output is everything the child wrote to either stream. A `limit` that
  // could not be read fails with its error and runs nothing; one above zero
  // bounds the launch (see launchProcess).
  Outcome Run(const TimeLimitOrError& limit = {}) const;
  // The same launch, started in the tool's set of running work (see
  // supervisor.h): `finished` gets the outcome once it has ended, at once
  // when nothing could be launched.
  void Start(const TimeLimitOrError& limit, const std::function<void(Outcome)>& finished) const;
};

// Splits a command template at white space and replaces every "%v" in each
// field with `scriptPath`. Fields are never split again.
std::vector<std::string> runnerArgs(std::string_view commandTemplate, std::string_view scriptPath);

#endif  // QLANE_SCRIPT_H_
