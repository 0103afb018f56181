#ifndef QLANE_RUNNERS_H_
#define QLANE_RUNNERS_H_

#include <string>
#include <vector>

#include "yaml_fields.h"

// One way of running scripts: files whose name ends in `Extension` are
// launched through the command template `Runner`, in which "%v" stands for
// the script's absolute path.
struct ScriptRunner {
  std::string Name;
  std::string Extension;
  std::string Runner;
  // The runner file that defined it; empty for a built-in runner.
  std::string File{};
};

// The runner's extension as a file-name ending: "ps1" acts as ".ps1", an
// empty one stays empty.
std::string dottedExtension(const std::string& extension);

// The runner table: custom runners from the runner folder first, then the
// built-in ones. Built once at start-up and only read afterwards.
extern std::vector<ScriptRunner> runners;

// Reads BASE/runners/*.yml in byte order and appends the built-in runners.
// Unreadable or unusable files are skipped silently; never fails.
std::vector<ScriptRunner> GetScriptsRunners();

// The keys of the runner files of `table` that are not runner settings,
// file by file in the table's order.
std::vector<UnknownSetting> unknownRunnerSettings(const std::vector<ScriptRunner>& table);

#endif  // QLANE_RUNNERS_H_
