#include "app_module.h"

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

// Runs the module's script `name` (looked up in `subfolder` when given), or
// reports `missing` when there is none.
Outcome runScript(const AppModule& module, const std::string& name,
                  const std::optional<std::string>& subfolder, const char* missing,
                  PlannedSteps* plan) {
  std::optional<Script> script = module.HasScript(name, subfolder);
  if (!script)
    return {"", missing};
  return script->Run(module.TimeLimit, plan);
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
  if (std::optional<Script> script = HasScript("restart"))
    return script->Run(TimeLimit, plan);
  Outcome stopped = Stop(plan);
  if (stopped.error)
    return stopped;
  Outcome started = Start(plan);
  std::vector<Output> outputs;
  outputs.push_back(std::move(stopped.output));
  outputs.push_back(std::move(started.output));
  return {joinOutput(std::move(outputs)), started.error,
          stopped.ran || started.ran};
}

Outcome AppModule::Fix(PlannedSteps* plan) const {
  if (std::optional<Script> script = HasScript("fix"))
    return script->Run(TimeLimit, plan);
  return Restart(plan);
}

// The first output with content takes the others, so that what it keeps in
// memory or in the spill file stays where it is.
Output joinOutput(std::vector<Output> outputs) {
  Output joined;
  bool first = true;
  for (Output& output : outputs) {
    if (output.contentEnd() == 0)
      continue;
    if (first) {
      joined = std::move(output);
      joined.truncate(joined.contentEnd());
      first = false;
      continue;
    }
    joined.append("\n");
    joined.append(output, output.contentEnd());
  }
  return joined;
}
