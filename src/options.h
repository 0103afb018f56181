#ifndef QLANE_OPTIONS_H_
#define QLANE_OPTIONS_H_

#include <string>
#include <vector>

#include "error.h"
#include "option_parser.h"
#include "run_cli.h"

// What the root command's options set on one command line.
struct RootValues {
  CliOptions run;
  bool help = false;
};

// The root command's options, the help option included, each bound to its
// field of `values`.
std::vector<BoolOption> rootOptions(RootValues& values);

// The command-line layer: the desktop check, the command word (the
// completion command and the completion scripts' request), option parsing,
// the help screen, the pre-run hook and the run handler, in that order.
// `words` are the arguments after the program name. The returned error is
// what the entry prints in red before ending with status 1. Each call
// starts from fresh option values.
Error executeCommandLine(const std::vector<std::string>& words);

#endif  // QLANE_OPTIONS_H_
