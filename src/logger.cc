#include "logger.h"

#include <cstdlib>

#include "console.h"

bool silentMode = false;
bool verboseMode = false;

void initLogger(bool silent, bool verbose) {
  silentMode = silent;
  verboseMode = verbose && !silent;
}

namespace logging_detail {

void writeOut(const std::string& line) {
  if (!silentMode)
    writeStdout(line);
}

void writeDebug(const std::string& line) {
  if (!silentMode && verboseMode)
    writeStdout(line);
}

// Three separate writes: the reset therefore follows the line feed and
// stands at the head of whatever standard error receives next.
void writeError(const std::string& line) {
  writeStderr(kRed);
  writeStderr(line);
  writeStderr(kReset);
}

void writeFatal(const std::string& line) {
  writeError(line);
  std::_Exit(1);
}

}  // namespace logging_detail
