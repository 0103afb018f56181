#ifndef QLANE_SYSTEM_H_
#define QLANE_SYSTEM_H_

#include <optional>
#include <string>

#include "error.h"

// What the tool asks of the operating system about itself.

struct PathOrError {
  std::string path;
  Error error;
};

// The running executable's path with every symbolic link resolved.
PathOrError executablePath();

// The file name of the parent process's executable, when it can be found.
std::optional<std::string> parentExecutableName();

// Blocks the calling thread for whole seconds.
void sleepSeconds(unsigned seconds);

#endif  // QLANE_SYSTEM_H_
