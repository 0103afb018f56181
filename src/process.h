#ifndef QLANE_PROCESS_H_
#define QLANE_PROCESS_H_

#include <string>
#include <vector>

#include "error.h"

// Starts `fields[0]` (resolved through PATH when it holds no "/") with the
// other fields as its arguments, in the tool's folder and environment, with
// standard input from the null device and both output streams on one pipe.
// Returns once the child has exited and the pipe is at its end, with
// everything written to it. `fields` must not be empty.
Outcome launchProcess(const std::vector<std::string>& fields);

#endif  // QLANE_PROCESS_H_
