#include <new>

#include "console.h"
#include "logger.h"
#include "options.h"
#include "startup.h"
#include "system.h"

namespace {

int runTool(int argc, char** argv) {
  startUp();
  Error error = executeCommandLine(commandLineWords(argc, argv));
  if (error) {
    logger.Error(error);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  openClosedStandardStreams();
  ignoreBrokenPipes();
  turnOffErrorDialogs();
  adoptOrphans();
  // Actions that run out of memory fail on their own; this is the last
  // resort for anything else, so that the tool still ends with status 1.
  // Nothing here may allocate.
  try {
    return runTool(argc, argv);
  } catch (const std::bad_alloc&) {
    writeStderr(kRed);
    writeStderr("out of memory\n");
    writeStderr(kReset);
    return 1;
  }
}
