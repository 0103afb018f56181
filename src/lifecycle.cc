#include "app_module.h"

#include "process.h"
#include "quote.h"

namespace {

// A script name is one file name without its extension: a name that is
// empty, "." or "..", or holds a folder separator would let whoever names
// the script reach past the run folder.
bool isScriptName(std::string_view name) {
#ifdef _WIN32
  constexpr std::string_view kSeparators = "/\\:";
#else
  constexpr std::string_view kSeparators = "/\\";
#endif
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(kSeparators) == std::string_view::npos;
}

// A script that ends with the module's unchanged exit status did nothing,
// and succeeded in doing so.
Outcome settled(const AppModule& module, Outcome outcome) {
  const int unchanged = module.UnchangedStatus.status;
  if (unchanged == 0 || outcome.error != exitStatusError(static_cast<unsigned long>(unchanged)))
    return outcome;
  outcome.error.reset();
  outcome.unchanged = true;
  return outcome;
}

// Runs the module's script `name` (looked up in `subfolder` when given);
// nothing when there is none. A settings value that cannot be read fails
// before the lookup.
std::optional<Outcome> runIfPresent(const AppModule& module, const std::string& name,
                                    const std::optional<std::string>& subfolder,
                                    PlannedSteps* plan) {
  if (module.UnchangedStatus.error)
    return Outcome{"", module.UnchangedStatus.error};
  std::optional<Script> script = module.HasScript(name, subfolder);
  if (!script)
    return std::nullopt;
  return settled(module, script->Run(module.TimeLimit, plan));
}

// Runs the module's script `name`, or reports `missing` when there is none.
Outcome runScript(const AppModule& module, const std::string& name,
                  const std::optional<std::string>& subfolder, const char* missing,
                  PlannedSteps* plan) {
  if (std::optional<Outcome> ran = runIfPresent(module, name, subfolder, plan))
    return std::move(*ran);
  return {"", missing};
}

}  // namespace

Outcome AppModule::Start(PlannedSteps* plan) const {
  return runScript(*this, "start", std::nullopt, "start script not found", plan);
}

Outcome AppModule::Stop(PlannedSteps* plan) const {
  return runScript(*this, "stop", std::nullopt, "stop script not found", plan);
}

Outcome AppModule::Run(const std::string& scriptName, PlannedSteps* plan) const {
  if (!isScriptName(scriptName))
    return {"", "bad script name " + quote(scriptName)};
  return runScript(*this, scriptName, "run", "run script not found", plan);
}

// Without a restart script of its own, a module restarts by stopping and
// then starting; a failed stop leaves the module alone.
Outcome AppModule::Restart(PlannedSteps* plan) const {
  if (std::optional<Outcome> own = runIfPresent(*this, "restart", std::nullopt, plan))
    return std::move(*own);
  Outcome stopped = Stop(plan);
  if (stopped.error)
    return stopped;
  Outcome started = Start(plan);
  return {joinOutput({stopped.output, started.output}), started.error,
          stopped.ran || started.ran, stopped.unchanged && started.unchanged};
}

Outcome AppModule::Fix(PlannedSteps* plan) const {
  if (std::optional<Outcome> own = runIfPresent(*this, "fix", std::nullopt, plan))
    return std::move(*own);
  return Restart(plan);
}

std::string joinOutput(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) {
    const size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
      continue;
    if (!joined.empty())
      joined += '\n';
    joined.append(text, 0, end + 1);
  }
  return joined;
}
