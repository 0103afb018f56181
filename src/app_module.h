#ifndef QLANE_APP_MODULE_H_
#define QLANE_APP_MODULE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "script.h"
#include "timeout.h"
#include "unchanged_status.h"

// How a module's check text (AppModule::CheckS) starts when the check is
// a URL's.
inline constexpr std::string_view kUrlCheckPrefix = "URL ";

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
  // The exit status by which its scripts say there was nothing to do, from
  // its settings or else its application's; a value that cannot be read
  // fails start, stop, restart, fix and run before any script runs.
  UnchangedStatusOrError UnchangedStatus = {};

  // Finds the script `name` in the module folder (or its `subfolder`) by
  // trying each runner's extension in table order.
  std::optional<Script> HasScript(const std::string& name,
                                  const std::optional<std::string>& subfolder = std::nullopt) const;

  // The actions, each started through `via` (see Launcher): `finished`
  // gets the outcome once the action has ended, from a later step of the
  // run's set, or at once when nothing had to run. With a plan (a dry run)
  // they launch nothing and request nothing: each step is resolved as far
  // as it can be without doing so and appended to the plan (see
  // Script::Start), a fallback taken as it would be when every planned
  // script succeeds, and `finished` is called at once. A script that ends
  // with the module's unchanged exit status succeeds, the outcome
  // `unchanged`.
  void Start(const Launcher& via, const OutcomeFinished& finished) const;
  void Stop(const Launcher& via, const OutcomeFinished& finished) const;
  void Restart(const Launcher& via, const OutcomeFinished& finished) const;
  void Fix(const Launcher& via, const OutcomeFinished& finished) const;
  void Run(const std::string& scriptName, const Launcher& via,
           const OutcomeFinished& finished) const;
  void Check(const Launcher& via, const CheckFinished& finished) const;
  // As root, why nothing of this module may be run or requested: its
  // application's or its own settings file (see trust.h), which could have
  // set its check, its time limit or its name. Every action meets it first.
  Error SettingsRefusal() const;
};

// Trailing line breaks removed from each output, empty ones left out, the
// rest joined by single line feeds.
Output joinOutput(std::vector<Output> outputs);

#endif  // QLANE_APP_MODULE_H_
