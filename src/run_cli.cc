#include "run_cli.h"

#include "config.h"
#include "logger.h"
#include "names.h"
#include "options.h"
#include "paths.h"
#include "report.h"
#include "runners.h"

Error runCLI(const std::vector<std::string>& args) {
  if (listModules)
    return printModules();
  if (listRunners)
    return printRunners();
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

Error printRunners() {
  for (const ScriptRunner& runner : runners) {
    logger.Println(runner.Name + " " + runner.Extension);
    if (verbose)
      logger.Println("  " + runner.Runner);
  }
  return std::nullopt;
}
