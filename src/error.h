#ifndef QLANE_ERROR_H_
#define QLANE_ERROR_H_

#include <optional>
#include <string>

#include "output_store.h"

// A failed operation hands back the message the operator will see; an empty
// Error means success. Messages travel up unchanged, never wrapped.
using Error = std::optional<std::string>;

// The captured output of a module operation together with its error. The
// output is kept even when the operation failed.
struct Outcome {
  Output output;
  Error error;
  // True once the operation created a process for a script's runner
  // command (whatever became of it) or sent an HTTP request: the module may
  // have been touched. False when it ended before either.
  bool ran = false;
  // True when the operation left the module as it was: a check, or an
  // action whose scripts each ended with the module's unchanged exit status
  // (see unchanged_status.h), which counts as success.
  bool unchanged = false;
};

#endif  // QLANE_ERROR_H_
