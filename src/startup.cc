/*
 * Prepares the process-wide state in a fixed order: the base folder, taken from the executable's
 * location or else the current folder, then the configuration folder, then the runner table.
 */
#include "startup.h"

#include "config.h"
#include "disk.h"
#include "logger.h"
#include "paths.h"
#include "runners.h"
#include "trust.h"

PathOrError exeDir() {
  PathOrError executable = executablePath();
  if (executable.error)
    return executable;
  return {folderPart(executable.path), std::nullopt};
}

void startUp() {
  PathOrError folder = exeDir();
  if (folder.error) {
    // Root would read the scripts and runners of whoever controls the
    // current folder.
    if (runningAsRoot())
      logger.Fatalln("Unable to determine executable folder:", folder.error,
                     "(as root, qlane never falls back to the current directory)");
    logger.Error("Unable to determine executable folder, falling back to current directory:",
                 folder.error);
  }
  baseDir = folder.error ? std::string(".") : folder.path;

  std::string config = configFolder();
  if (!folderExists(config)) {
    logger.Info("No config folder found, creating new...");
    if (!makeFolder(config, 0750))
      logger.Fatalln("Failed to create config folder");
  }

  // Must follow the assignment of baseDir, since the custom runners are read from the runners
  // folder beneath it.
  runners = GetScriptsRunners();
}
