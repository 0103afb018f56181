#include "script.h"

#include "app_module.h"
#include "config.h"
#include "disk.h"
#include "paths.h"
#include "process.h"
#include "supervisor.h"
#include "trust.h"
#include "unicode.h"

namespace {

// Splits at runs of Unicode white space. Bytes that are not valid UTF-8 are
// never white space and stay in their field.
std::vector<std::string> splitFields(std::string_view text) {
  std::vector<std::string> fields;
  constexpr size_t kNoField = std::string_view::npos;
  size_t fieldStart = kNoField;
  size_t offset = 0;
  while (offset < text.size()) {
    const DecodedCharacter decoded = decodeUtf8(text.substr(offset));
    const bool blank = isWhiteSpace(decoded.character);
    if (blank && fieldStart != kNoField) {
      fields.emplace_back(text.substr(fieldStart, offset - fieldStart));
      fieldStart = kNoField;
    } else if (!blank && fieldStart == kNoField) {
      fieldStart = offset;
    }
    offset += decoded.length;
  }
  if (fieldStart != kNoField)
    fields.emplace_back(text.substr(fieldStart));
  return fields;
}

// Replaces every "%v" from left to right, never looking into what was
// inserted.
std::string expandField(std::string_view field, std::string_view scriptPath) {
  std::string expanded;
  size_t start = 0;
  for (size_t found; (found = field.find("%v", start)) != std::string_view::npos;
       start = found + 2) {
    expanded.append(field.substr(start, found - start));
    expanded.append(scriptPath);
  }
  expanded.append(field.substr(start));
  return expanded;
}

// The runner's command for `script`, or why it must not run at all.
struct CommandOrError {
  std::vector<std::string> fields;
  Error error;
};

CommandOrError runnerCommand(const Script& script, const TimeLimitOrError& limit) {
  if (limit.error)
    return {{}, limit.error};
  std::vector<std::string> fields = runnerArgs(script.Runner.Runner, script.AbsPath);
  if (fields.empty())
    return {{}, "runner command is empty"};
  // The last look before the launch, so that nothing can change between
  // this check and the start but what the check found safe.
  if (Error refused = refusedLaunch(script.AbsPath, script.Runner.File))
    return {{}, refused};
  return {std::move(fields), std::nullopt};
}

}  // namespace

std::vector<std::string> runnerArgs(std::string_view commandTemplate, std::string_view scriptPath) {
  std::vector<std::string> fields = splitFields(commandTemplate);
  for (std::string& field : fields)
    field = expandField(field, scriptPath);
  return fields;
}

void Script::Start(const Launcher& via, const TimeLimitOrError& limit,
                   const OutcomeFinished& finished) const {
  CommandOrError command = runnerCommand(*this, limit);
  if (command.error)
    return finished({"", command.error});
  if (via.plan == nullptr)
    return via.set->launch(command.fields, limit.length, finished);
  ProgramOrError program = planLaunch(command.fields);
  if (program.error)
    return finished({"", program.error});
  via.plan->push_back(
      {AbsPath, std::move(command.fields), std::move(program.path), limit.length.count(), ""});
  finished({});
}

std::optional<Script> AppModule::HasScript(const std::string& name,
                                           const std::optional<std::string>& subfolder) const {
  const std::string searchFolder = subfolder ? joinPath({Folder, *subfolder}) : Folder;
  for (const ScriptRunner& runner : runners) {
    const std::string candidate = joinPath({searchFolder, name + dottedExtension(runner.Extension)});
    if (!fileExists(candidate))
      continue;
    // The first present file settles the lookup, even when its absolute
    // path cannot be formed.
    std::optional<std::string> absolute = absolutePath(candidate);
    if (!absolute)
      return std::nullopt;
    return Script{name, *absolute, runner};
  }
  return std::nullopt;
}
