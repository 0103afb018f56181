#include "run_cli.h"

#include <chrono>

#include "config.h"
#include "disk.h"
#include "file_replacement.h"
#include "interrupt.h"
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

// Unset, empty or "0" runs the request; "1" plans it. Anything else fails
// the run before anything runs, rather than launch scripts by surprise.
constexpr char kDryRunVariable[] = "QLANE_DRY_RUN";

RequestRun runOrPlan(const std::vector<std::string>& args, bool keepOutputs) {
  const std::string dryRun = environmentVariable(kDryRunVariable).value_or("");
  if (dryRun != "" && dryRun != "0" && dryRun != "1")
    return {std::nullopt, {}, "bad " + std::string(kDryRunVariable) + " " + quote(dryRun)};
  return runRequest(args, keepOutputs, dryRun == "1");
}

// The files the caller asked for, read once. The scripts do not get the
// variables: a qlane that one of them runs would write over its caller's
// files.
struct RequestedFiles {
  std::string recordPath;
  std::string metricsPath;
};

RequestedFiles takeRequestedFiles() {
  RequestedFiles files{environmentVariable(kResultFileVariable).value_or(""),
                       environmentVariable(kMetricsFileVariable).value_or("")};
  removeEnvironmentVariable(kResultFileVariable);
  removeEnvironmentVariable(kMetricsFileVariable);
  return files;
}

// Whether two paths lead to one file, whether it exists yet or not: one
// existing file, or one name in one folder, links followed.
bool leadToOneFile(const std::string& first, const std::string& second) {
  if (isSameFile(first, second))
    return true;
  const std::optional<std::string> firstPath = absolutePath(first);
  const std::optional<std::string> secondPath = absolutePath(second);
  if (!firstPath || !secondPath)
    return false;
  return *firstPath == *secondPath ||
         (lastElement(*firstPath) == lastElement(*secondPath) &&
          isSameFile(folderPart(*firstPath), folderPart(*secondPath)));
}

// Why the caller's files cannot be written, found before anything runs: the
// metrics would replace the record written just before them, or a path
// cannot take a file (see checkReplaceable).
Error checkRequestedFiles(const RequestedFiles& files) {
  if (!files.recordPath.empty() && !files.metricsPath.empty() &&
      leadToOneFile(files.recordPath, files.metricsPath))
    return std::string(kResultFileVariable) + " and " + kMetricsFileVariable +
           " name the same file: " + files.metricsPath;
  for (const std::string& path : {files.recordPath, files.metricsPath}) {
    if (Error refused = path.empty() ? std::nullopt : checkReplaceable(path))
      return refused;
  }
  return std::nullopt;
}

// Writes the files of `run` and returns what the tool ends with. A caller
// that asked for a file and did not get it must not take the run for a
// success: when the run ends without an error of its own, it ends with the
// last write's; every other write error is written before the run's own.
// The paths in those errors are the caller's and are shown escaped.
Error endWithFiles(RequestRun run, const std::vector<std::string>& args,
                   const RequestedFiles& files, SystemTime started) {
  const SystemTime finished = std::chrono::system_clock::now();
  Error ended = run.error;
  // Drawn before the record takes the run's outputs.
  const std::string metrics =
      files.metricsPath.empty()
          ? ""
          : metricsText(run, args, finished, previousMetrics(files.metricsPath));
  std::vector<std::string> failures;
  if (!files.recordPath.empty()) {
    if (Error written = writeResultRecord(files.recordPath, std::move(run), started, finished))
      failures.push_back(escapeControls(*written));
  }
  if (!files.metricsPath.empty()) {
    if (Error written = writeMetricsFile(files.metricsPath, metrics))
      failures.push_back(escapeControls(*written));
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
  // The environment variables the tool reads of its own.
  RequestedFiles files = takeRequestedFiles();
  // A plan writes no metrics, since they tell what runs did; their path is
  // left alone.
  if (environmentVariable(kDryRunVariable) == "1")
    files.metricsPath.clear();
  // From the start of the request through the record and the metrics, an
  // interruption is counted and acted on, never the system's default: a
  // terminal that hangs up twice still gets its files and the final line.
  InterruptHandlers interruptHandlers;
  if (files.recordPath.empty() && files.metricsPath.empty())
    return runOrPlan(args, false).error;
  if (Error refused = checkRequestedFiles(files))
    return escapeControls(*refused);
  const SystemTime started = std::chrono::system_clock::now();
  Error ended = endWithFiles(runOrPlan(args, !files.recordPath.empty()), args, files, started);
  if (!ended && interruptionCount() != 0)
    ended = "interrupted";
  return ended;
}

Error endAfterOptionError(Error error) {
  // The record alone: the metrics describe runs of a request.
  const RequestedFiles files = takeRequestedFiles();
  if (files.recordPath.empty())
    return error;
  return endWithFiles({std::nullopt, {}, std::move(error)}, {}, {files.recordPath, ""},
                      std::chrono::system_clock::now());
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
