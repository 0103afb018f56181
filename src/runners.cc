#include "runners.h"

#include <optional>

#include "config.h"
#include "disk.h"
#include "paths.h"
#include "yaml_fields.h"

std::vector<ScriptRunner> runners;

namespace {

const std::vector<std::string> kRunnerKeys = {"name", "extension", "runner"};

const std::vector<ScriptRunner>& builtInRunners() {
  static const std::vector<ScriptRunner> builtIn = {
      {"Windows Executable", ".exe", "%v"},
      {"PowerShell Script", ".ps1", "powershell -NoProfile -ExecutionPolicy Bypass -File %v"},
      {"Python", ".py", "python %v"},
      {"CMD Batch File", ".bat", "%v"},
      {"NodeJS", ".js", "node %v"},
  };
  return builtIn;
}

std::string fieldOr(const TextFields& fields, const std::string& key) {
  auto found = fields.find(key);
  return found == fields.end() ? "" : found->second;
}

// The runner defined by the file at `path`; nothing when the file cannot be
// read or is not a usable runner definition.
std::optional<ScriptRunner> readRunnerFile(const std::string& path) {
  const std::optional<TextFields> fields = readSettingsFile(path, kRunnerKeys);
  if (!fields)
    return std::nullopt;
  return ScriptRunner{fieldOr(*fields, "name"), fieldOr(*fields, "extension"),
                      fieldOr(*fields, "runner"), path};
}

std::vector<ScriptRunner> customRunners() {
  std::vector<ScriptRunner> custom;
  const std::string folder = runnersFolder();
  if (!folderExists(folder))
    return custom;
  const FolderListing listing = listFolder(folder);
  for (const FolderEntry& entry : listing.entries) {
    // The exact four bytes ".yml": x.YML and x.yaml are not runner files.
    if (entry.isFolder || !entry.name.ends_with(".yml"))
      continue;
    if (std::optional<ScriptRunner> runner = readRunnerFile(joinPath({folder, entry.name})))
      custom.push_back(std::move(*runner));
  }
  return custom;
}

}  // namespace

std::string dottedExtension(const std::string& extension) {
  if (extension.empty() || extension.front() == '.')
    return extension;
  return "." + extension;
}

std::vector<ScriptRunner> GetScriptsRunners() {
  std::vector<ScriptRunner> table = customRunners();
  table.insert(table.end(), builtInRunners().begin(), builtInRunners().end());
  return table;
}

std::vector<UnknownSetting> unknownRunnerSettings(const std::vector<ScriptRunner>& table) {
  std::vector<UnknownSetting> unknown;
  for (const ScriptRunner& runner : table) {
    if (!runner.File.empty())
      noteUnknownKeys(runner.File, kRunnerKeys, unknown);
  }
  return unknown;
}
