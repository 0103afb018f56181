#ifndef QLANE_REQUEST_H_
#define QLANE_REQUEST_H_

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// What the positional words ask for: the action, on which application
// ("everything" for all of them), on which module (empty for every module)
// and, for "run", which script.
struct cliRequest {
  std::string application = "everything";
  std::string action = "check";
  std::string module;
  std::string script;
};

struct RequestOrError {
  cliRequest request;
  // When present, `request` must not be used.
  Error error;
};

// Turns the positional words, in command-line order, into a request. The
// words are taken as they are: no trimming, no change of case.
RequestOrError parseRequest(const std::vector<std::string>& args);

// The six action names, in the order the unknown-action message lists them.
const std::vector<std::string>& validActions();

// True when `action` is one of the six names, byte for byte.
bool validAction(std::string_view action);

// The two-line usage text of both command forms.
Error usageError();

#endif  // QLANE_REQUEST_H_
