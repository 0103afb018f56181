#include "actions.h"

namespace {

Outcome check(const AppModule& module, const cliRequest&, PlannedSteps* plan) {
  CheckOutcome checked = module.Check(plan);
  // A check looks and never changes anything.
  return {std::move(checked.output), std::move(checked.error), checked.ran, true};
}

Outcome start(const AppModule& module, const cliRequest&, PlannedSteps* plan) {
  return module.Start(plan);
}

Outcome stop(const AppModule& module, const cliRequest&, PlannedSteps* plan) {
  return module.Stop(plan);
}

Outcome restart(const AppModule& module, const cliRequest&, PlannedSteps* plan) {
  return module.Restart(plan);
}

Outcome fix(const AppModule& module, const cliRequest&, PlannedSteps* plan) {
  return module.Fix(plan);
}

Outcome run(const AppModule& module, const cliRequest& request, PlannedSteps* plan) {
  return module.Run(request.script, plan);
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
  return nullptr;
}
