#ifndef QLANE_RUN_CLI_H_
#define QLANE_RUN_CLI_H_

#include <string>
#include <vector>

#include "error.h"

// The run handler: serves --list, then --list-runners, and otherwise hands
// the positional words to the request path.
Error runCLI(const std::vector<std::string>& args);

Error printModules();
Error printRunners();

#endif  // QLANE_RUN_CLI_H_
