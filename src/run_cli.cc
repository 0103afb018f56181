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

// The record's path, when the caller asked for one. The scripts do not get
// the variable: a qlane that one of them runs would write over this record.
std::optional<std::string> takeRecordPath() {
  std::optional<std::string> path = environmentVariable(kResultFileVariable);
  removeEnvironmentVariable(kResultFileVariable);
  if (!path || path->empty())
    return std::nullopt;
  return path;
}

// Writes the record of `run` and returns what the tool ends with. A caller
// that asked for the record and did not get it must not take the run for a
// success: the write's error is returned when the run ends without one, and
// otherwise written before the run's own.
Error endWithRecord(const std::string& path, RequestRun run, SystemTime started) {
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
  // The one environment variable the tool reads of its own.
  std::optional<std::string> recordPath = takeRecordPath();
  if (!recordPath)
    return runRequest(args, false).error;
  // A path that cannot take the record is refused before anything runs.
  if (Error refused = checkReplaceable(*recordPath))
    return refused;
  const SystemTime started = std::chrono::system_clock::now();
  return endWithRecord(*recordPath, runRequest(args, true), started);
}

Error endAfterOptionError(Error error) {
  std::optional<std::string> recordPath = takeRecordPath();
  if (!recordPath)
    return error;
  return endWithRecord(*recordPath, {std::nullopt, {}, std::move(error)},
                       std::chrono::system_clock::now());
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
