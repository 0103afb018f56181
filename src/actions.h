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
  // Starts the action on one module through `via` (see AppModule); the
  // outcome goes to `finished`, once. `request.script` names the script of
  // "run".
  void (*start)(const AppModule& module, const cliRequest& request, const Launcher& via,
                const OutcomeFinished& finished);
};

// The six actions, in the order the unknown-action message lists them.
std::span<const ModuleAction> moduleActions();

// The action called `name`, byte for byte, or nullptr.
const ModuleAction* findAction(std::string_view name);

#endif  // QLANE_ACTIONS_H_
