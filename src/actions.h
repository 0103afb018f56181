#ifndef QLANE_ACTIONS_H_
#define QLANE_ACTIONS_H_

#include <span>
#include <string_view>

#include "app_module.h"
#include "error.h"
#include "request.h"

// One of the six things a request can ask of a module. Requests are checked
// against the same table that carries the actions out, so that no action
// can be run that was not checked.
struct ModuleAction {
  std::string_view name;
  // Shown beside the name by the completion scripts.
  std::string_view description;
  // Carries the action out on one module; `request.script` names the
  // script of "run". With a `plan`, only plans it (see AppModule).
  Outcome (*perform)(const AppModule& module, const cliRequest& request, PlannedSteps* plan);
};

// The six actions, in the order the unknown-action message lists them.
std::span<const ModuleAction> moduleActions();

// The action called `name`, byte for byte, or nullptr.
const ModuleAction* findAction(std::string_view name);

#endif  // QLANE_ACTIONS_H_
