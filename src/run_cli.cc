#include "run_cli.h"

#include <chrono>

#include "config.h"
#include "file_replacement.h"
#include "logger.h"
#include "metrics.h"
#include "names.h"
#include "paths.h"
#include "quote.h"
#include "report.h"
#include "result_record.h"
#include "runners.h"
#include "system.h"

namespace {

// A caller that asked for a file and did not get it must not take the run
// for a success: when the run ends without an error of its own, it ends with
// the last write's; every other write error is written before the run's own.
Error runRequestWithFiles(const std::vector<std::string>& args, const std::string& recordPath,
                          const std::string& metricsPath) {
  const SystemTime started = std::chrono::system_clock::now();
  RequestRun run = runRequest(args, !recordPath.empty());
  const SystemTime finished = std::chrono::system_clock::now();
  Error ended = run.error;
  // Drawn before the record takes the run's outputs.
  const std::string metrics = metricsPath.empty() ? "" : metricsText(run, args, finished);
  std::vector<std::string> failures;
  if (!recordPath.empty()) {
    if (Error written = writeResultRecord(recordPath, std::move(run), started, finished))
      failures.push_back(std::move(*written));
  }
  if (!metricsPath.empty()) {
    if (Error written = writeMetricsFile(metricsPath, metrics))
      failures.push_back(std::move(*written));
  }
  if (!ended && !failures.empty()) {
    ended = std::move(failures.back());
    failures.pop_back();
  }
  for (const std::string& failure : failures)
    logger.Error(failure);
  return ended;
}

}  // namespace

Error runCLI(const std::vector<std::string>& args, const CliOptions& options) {
  if (options.listModules)
    return printModules();
  if (options.listRunners)
    return printRunners(options.verbose);
  // The environment variables the tool reads of its own. The scripts do not
  // get them: a qlane that one of them runs would write over its caller's
  // files.
  const std::string recordPath = environmentVariable(kResultFileVariable).value_or("");
  const std::string metricsPath = environmentVariable(kMetricsFileVariable).value_or("");
  removeEnvironmentVariable(kResultFileVariable);
  removeEnvironmentVariable(kMetricsFileVariable);
  if (recordPath.empty() && metricsPath.empty())
    return runRequest(args, false).error;
  // A path that cannot take its file is refused before anything runs.
  for (const std::string& path : {recordPath, metricsPath}) {
    if (Error refused = path.empty() ? std::nullopt : checkReplaceable(path))
      return refused;
  }
  return runRequestWithFiles(args, recordPath, metricsPath);
}

Error printModules() {
  std::vector<Application> apps = listApplications();
  if (apps.empty()) {
    logger.Println("No apps found");
    return std::nullopt;
  }
  for (const Application& app : apps) {
    logger.Println(escapeControls(displayName(app.Name, lastElement(app.Folder))));
    if (app.AppModules.empty())
      logger.Println("  (no modules)");
    for (const AppModule& module : app.AppModules)
      logger.Println("  " + escapeControls(displayName(module.Name, lastElement(module.Folder))));
  }
  return std::nullopt;
}

Error printRunners(bool verbose) {
  for (const ScriptRunner& runner : runners) {
    logger.Println(escapeControls(runner.Name + " " + runner.Extension));
    if (verbose)
      logger.Println("  " + escapeControls(runner.Runner));
  }
  return std::nullopt;
}
