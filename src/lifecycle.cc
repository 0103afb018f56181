#include "app_module.h"

#include "paths.h"
#include "process.h"
#include "quote.h"
#include "trust.h"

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

// Starts the module's script `name` (looked up in `subfolder` when given);
// false when there is none. A settings value that cannot be read fails
// before the lookup.
bool startIfPresent(const AppModule& module, const std::string& name,
                    const std::optional<std::string>& subfolder, const Launcher& via,
                    const OutcomeFinished& finished) {
  if (module.UnchangedStatus.error) {
    finished({"", module.UnchangedStatus.error});
    return true;
  }
  std::optional<Script> script = module.HasScript(name, subfolder);
  if (!script)
    return false;
  script->Start(via, module.TimeLimit, [&module, finished](Outcome outcome) {
    finished(settled(module, std::move(outcome)));
  });
  return true;
}

// Starts the module's script `name`, or reports `missing` when there is
// none.
void startScript(const AppModule& module, const std::string& name,
                 const std::optional<std::string>& subfolder, const char* missing,
                 const Launcher& via, const OutcomeFinished& finished) {
  if (!startIfPresent(module, name, subfolder, via, finished))
    finished({"", missing});
}

}  // namespace

Error AppModule::SettingsRefusal() const {
  if (Error refused = refusedSettings(folderPart(Folder)))
    return refused;
  return refusedSettings(Folder);
}

void AppModule::Start(const Launcher& via, const OutcomeFinished& finished) const {
  if (Error refused = SettingsRefusal())
    return finished({"", refused});
  startScript(*this, "start", std::nullopt, "start script not found", via, finished);
}

void AppModule::Stop(const Launcher& via, const OutcomeFinished& finished) const {
  if (Error refused = SettingsRefusal())
    return finished({"", refused});
  startScript(*this, "stop", std::nullopt, "stop script not found", via, finished);
}

void AppModule::Run(const std::string& scriptName, const Launcher& via,
                    const OutcomeFinished& finished) const {
  if (!isScriptName(scriptName))
    return finished({"", "bad script name " + quote(scriptName)});
  if (Error refused = SettingsRefusal())
    return finished({"", refused});
  startScript(*this, scriptName, "run", "run script not found", via, finished);
}

// Without a restart script of its own, a module restarts by stopping and
// then starting; a failed stop leaves the module alone. The module outlives
// the action: the start is chained to the stop's end in the set.
void AppModule::Restart(const Launcher& via, const OutcomeFinished& finished) const {
  if (Error refused = SettingsRefusal())
    return finished({"", refused});
  if (startIfPresent(*this, "restart", std::nullopt, via, finished))
    return;
  Stop(via, [this, via, finished](Outcome stopped) {
    if (stopped.error)
      return finished(std::move(stopped));
    Start(via, [stopped = std::move(stopped), finished](Outcome started) mutable {
      std::vector<Output> outputs;
      outputs.push_back(std::move(stopped.output));
      outputs.push_back(std::move(started.output));
      finished({joinOutput(std::move(outputs)), std::move(started.error),
                stopped.ran || started.ran, stopped.unchanged && started.unchanged});
    });
  });
}

void AppModule::Fix(const Launcher& via, const OutcomeFinished& finished) const {
  if (Error refused = SettingsRefusal())
    return finished({"", refused});
  if (startIfPresent(*this, "fix", std::nullopt, via, finished))
    return;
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
