#ifndef QLANE_APP_MODULE_H_
#define QLANE_APP_MODULE_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "script.h"
#include "timeout.h"

// The outcome of a health check: passed exactly when `error` is empty.
struct CheckOutcome {
  bool passed = false;
  Output output;
  Error error;
  // As in Outcome: a check script was launched or the HTTP request made.
  bool ran = false;
};

using CheckFinished = std::function<void(CheckOutcome)>;

// One module folder of an application, with the operations the tool carries
// out on it.
struct AppModule {
  std::string Name;
  std::string Folder;
  // "SCRIPT", or "URL " followed by the module's check-url text.
  std::string CheckS;
  // The limit on each script the module runs, from its settings or else its
  // application's; a value that cannot be read keeps every script from
  // running.
  TimeLimitOrError TimeLimit = {};

  // Finds the script `name` in the module folder (or its `subfolder`) by
  // trying each runner's extension in table order.
  std::optional<Script> HasScript(const std::string& name,
                                  const std::optional<std::string>& subfolder = std::nullopt) const;

  // The actions. With a `plan` (a dry run) they launch nothing and request
  // nothing: each step is resolved as far as it can be without doing so and
  // appended to `plan` (see Script::Run), a fallback taken as it would be
  // when every planned script succeeds.
  Outcome Start(PlannedSteps* plan = nullptr) const;
  Outcome Stop(PlannedSteps* plan = nullptr) const;
  Outcome Restart(PlannedSteps* plan = nullptr) const;
  Outcome Fix(PlannedSteps* plan = nullptr) const;
  Outcome Run(const std::string& scriptName, PlannedSteps* plan = nullptr) const;
  CheckOutcome Check(PlannedSteps* plan = nullptr) const;
  // Starts the check in the tool's set of running work (see supervisor.h);
  // `finished` gets the outcome once it has ended, at once when nothing had
  // to run.
  void StartCheck(const CheckFinished& finished) const;
};

// Trailing line breaks removed from each output, empty ones left out, the
// rest joined by single line feeds.
Output joinOutput(std::vector<Output> outputs);

#endif  // QLANE_APP_MODULE_H_
