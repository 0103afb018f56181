/*
 * Ties each action name to a function that starts it on a module. The functions share one
 * signature, so a single constant table can hold them as plain pointers, and both the listing and
 * the lookup read that table. An action added there is therefore listed and found at once.
 */
#include "actions.h"

namespace {

void check(const AppModule& module, const cliRequest&, const Launcher& via,
           const OutcomeFinished& finished) {
  // The callback holds its own copy of `finished`, because a check may end after this function has
  // returned and the caller's reference is gone.
  module.Check(via, [finished](CheckOutcome checked) {
    // A check looks and never changes anything.
    finished({std::move(checked.output), std::move(checked.error), checked.ran, true});
  });
}

void start(const AppModule& module, const cliRequest&, const Launcher& via,
           const OutcomeFinished& finished) {
  module.Start(via, finished);
}

void stop(const AppModule& module, const cliRequest&, const Launcher& via,
          const OutcomeFinished& finished) {
  module.Stop(via, finished);
}

void restart(const AppModule& module, const cliRequest&, const Launcher& via,
             const OutcomeFinished& finished) {
  module.Restart(via, finished);
}

void fix(const AppModule& module, const cliRequest&, const Launcher& via,
         const OutcomeFinished& finished) {
  module.Fix(via, finished);
}

void run(const AppModule& module, const cliRequest& request, const Launcher& via,
         const OutcomeFinished& finished) {
  module.Run(request.script, via, finished);
}

constexpr ModuleAction kActions[] = {
    {"check", "check the modules' health", check},
    {"start", "start the modules", start},
    {"stop", "stop the modules", stop},
    {"restart", "restart the modules", restart},
    {"fix", "run the modules' fix scripts", fix},
    {"run", "run a script from the modules' run folders", run},
};

}  // namespace

std::span<const ModuleAction> moduleActions() { return kActions; }

const ModuleAction* findAction(std::string_view name) {
  for (const ModuleAction& action : kActions) {
    if (action.name == name)
      return &action;
  }
  // Pointers returned above stay valid for the whole run, as the table is static.
  return nullptr;
}
