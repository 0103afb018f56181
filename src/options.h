#ifndef QLANE_OPTIONS_H_
#define QLANE_OPTIONS_H_

#include <string>
#include <vector>

#include "error.h"

// The option values, written while the command line is parsed and only read
// afterwards.
extern bool silent;
extern bool verbose;
extern bool listModules;
extern bool listRunners;

struct BoolOption;

// The root command's options, the help option included, bound to the values
// above.
std::vector<BoolOption> rootOptions();

// The command-line layer: the desktop check, the completion words, option
// parsing, the help screen, the pre-run hook and the run handler, in that
// order. `words` are the arguments after the program name. The returned
// error is what the entry prints in red before ending with status 1.
Error executeCommandLine(const std::vector<std::string>& words);

#endif  // QLANE_OPTIONS_H_
