#include "run_cli.h"

#include <chrono>

#include "config.h"
#include "file_replacement.h"
#include "logger.h"
#include "names.h"
#include "paths.h"
#include "report.h"
#include "result_record.h"
#include "runners.h"
#include "system.h"

namespace {

// A caller that asked for the record and did not get it must not take the
// run for a success: the write's error is returned when the run ends
// without one, and otherwise written before the run's own.
Error runRequestWithRecord(const std::vector<std::string>& args, const std::string& path) {
  const SystemTime started = std::chrono::system_clock::now();
  RequestRun run = runRequest(args, true);
  Error ended = run.error;
  Error written =
      writeResultRecord(path, std::move(run), started, std::chrono::system_clock::now());
  if (!written)
    return ended;
  if (!ended)
    return written;
  logger.Error(*written);
  return ended;
}

}  // namespace

Error runCLI(const std::vector<std::string>& args, const CliOptions& options) {
  if (options.listModules)
    return printModules();
  if (options.listRunners)
    return printRunners(options.verbose);
  // The one environment variable the tool reads of its own. The scripts do
  // not get it: a qlane that one of them runs would write over this record.
  std::optional<std::string> recordPath = environmentVariable(kResultFileVariable);
  removeEnvironmentVariable(kResultFileVariable);
  if (!recordPath || recordPath->empty())
    return runRequest(args, false).error;
  // A path that cannot take the record is refused before anything runs.
  if (Error refused = checkReplaceable(*recordPath))
    return refused;
  return runRequestWithRecord(args, *recordPath);
}

Error printModules() {
  std::vector<Application> apps = listApplications();
  if (apps.empty()) {
    logger.Println("No apps found");
    return std::nullopt;
  }
  for (const Application& app : apps) {
    logger.Println(displayName(app.Name, lastElement(app.Folder)));
    if (app.AppModules.empty())
      logger.Println("  (no modules)");
    for (const AppModule& module : app.AppModules)
      logger.Println("  " + displayName(module.Name, lastElement(module.Folder)));
  }
  return std::nullopt;
}

Error printRunners(bool verbose) {
  for (const ScriptRunner& runner : runners) {
    logger.Println(runner.Name + " " + runner.Extension);
    if (verbose)
      logger.Println("  " + runner.Runner);
  }
  return std::nullopt;
}
