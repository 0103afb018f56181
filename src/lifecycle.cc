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

// Starts the module's script `name` (looked up in `subfolder` when given),
// or reports `missing` when there is none.
void startScript(const AppModule& module, const std::string& name,
                 const std::optional<std::string>& subfolder, const char* missing,
                 const Launcher& via, const OutcomeFinished& finished) {
  std::optional<Script> script = module.HasScript(name, subfolder);
  if (!script)
    return finished({"", missing});
  script->Start(via, module.TimeLimit, finished);
}

}  // namespace

void AppModule::Start(const Launcher& via, const OutcomeFinished& finished) const {
  startScript(*this, "start", std::nullopt, "start script not found", via, finished);
}

void AppModule::Stop(const Launcher& via, const OutcomeFinished& finished) const {
  startScript(*this, "stop", std::nullopt, "stop script not found", via, finished);
}

void AppModule::Run(const std::string& scriptName, const Launcher& via,
                    const OutcomeFinished& finished) const {
  if (!isScriptName(scriptName))
    return finished({"", "bad script name " + quote(scriptName)});
  startScript(*this, scriptName, "run", "run script not found", via, finished);
}

// Without a restart script of its own, a module restarts by stopping and
// then starting; a failed stop leaves the module alone. The module outlives
// the action: the start is chained to the stop's end in the set.
void AppModule::Restart(const Launcher& via, const OutcomeFinished& finished) const {
  if (std::optional<Script> script = HasScript("restart"))
    return script->Start(via, TimeLimit, finished);
  Stop(via, [this, via, finished](Outcome stopped) {
    if (stopped.error)
      return finished(std::move(stopped));
    Start(via, [stopped = std::move(stopped), finished](Outcome started) mutable {
      std::vector<Output> outputs;
      outputs.push_back(std::move(stopped.output));
      outputs.push_back(std::move(started.output));
      finished({joinOutput(std::move(outputs)), std::move(started.error),
                stopped.ran || started.ran});
    });
  });
}

void AppModule::Fix(const Launcher& via, const OutcomeFinished& finished) const {
  if (std::optional<Script> script = HasScript("fix"))
    return script->Start(via, TimeLimit, finished);
  Restart(via, finished);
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
