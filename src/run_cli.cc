#include "run_cli.h"

#include "config.h"
#include "logger.h"
#include "names.h"
#include "paths.h"
#include "report.h"
#include "runners.h"

Error runCLI(const std::vector<std::string>& args, const CliOptions& options) {
  if (options.listModules)
    return printModules();
  if (options.listRunners)
    return printRunners(options.verbose);
  return runRequest(args);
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
