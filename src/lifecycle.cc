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
                  const std::optional<std::string>& subfolder, const char* missing) {
  std::optional<Script> script = module.HasScript(name, subfolder);
  if (!script)
    return {"", missing};
  return script->Run(module.TimeLimit);
}

}  // namespace

Outcome AppModule::Start() const {
  return runScript(*this, "start", std::nullopt, "start script not found");
}

Outcome AppModule::Stop() const {
  return runScript(*this, "stop", std::nullopt, "stop script not found");
}

Outcome AppModule::Run(const std::string& scriptName) const {
  if (!isScriptName(scriptName))
    return {"", "bad script name " + quote(scriptName)};
  return runScript(*this, scriptName, "run", "run script not found");
}

// Without a restart script of its own, a module restarts by stopping and
// then starting; a failed stop leaves the module alone.
Outcome AppModule::Restart() const {
  if (std::optional<Script> script = HasScript("restart"))
    return script->Run(TimeLimit);
  Outcome stopped = Stop();
  if (stopped.error)
    return stopped;
  Outcome started = Start();
  return {joinOutput({stopped.output, started.output}), started.error, true};
}

Outcome AppModule::Fix() const {
  if (std::optional<Script> script = HasScript("fix"))
    return script->Run(TimeLimit);
  return Restart();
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
