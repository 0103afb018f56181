#include <string>
#include <vector>

#include "console.h"
#include "logger.h"
#include "options.h"
#include "startup.h"

int main(int argc, char** argv) {
  ignoreBrokenPipes();
  startUp();
  Error error = executeCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (error) {
    logger.Error(error);
    return 1;
  }
  return 0;
}
