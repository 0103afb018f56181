#ifndef QLANE_RUN_CLI_H_
#define QLANE_RUN_CLI_H_

#include <string>
#include <vector>

#include "error.h"

// The values of the root command's options on one command line.
struct CliOptions {
  bool silent = false;
  bool verbose = false;
  bool listModules = false;
  bool listRunners = false;
};

// The run handler: serves --list, then --list-runners, and otherwise hands
// the positional words to the request path.
Error runCLI(const std::vector<std::string>& args, const CliOptions& options);

// What a command line whose options did not parse ends with: `error`, after
// the result record that says so (no request, no targets) when the caller
// asked for one; a record that cannot be written is reported as runCLI does.
Error endAfterOptionError(Error error);

Error printModules();
// With `verbose`, each runner's command template follows its line.
Error printRunners(bool verbose);

#endif  // QLANE_RUN_CLI_H_
