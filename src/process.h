#ifndef QLANE_PROCESS_H_
#define QLANE_PROCESS_H_

#include <string>
#include <vector>

#include "error.h"

// Starts `fields[0]` (resolved through PATH when it holds no "/") with the
// other fields as its arguments, in the tool's current folder and with its
// environment, standard input from the null device and both output streams
// on one pipe. Returns once the child has exited and the pipe is at its end,
// with everything written to it. When reading the pipe fails, or the output
// does not fit in memory ("out of memory", the output then empty), the pipe
// is closed, the child waited for, and that error returned. `fields` must
// not be empty.
Outcome launchProcess(const std::vector<std::string>& fields);

#endif  // QLANE_PROCESS_H_
