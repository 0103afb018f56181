#include <string>
#include <vector>

#include "console.h"
#include "logger.h"
#include "options.h"
#include "startup.h"

int main(int argc, char** argv) {
  ignoreBrokenPipes();
  startUp();
  // A program may be started without even its own name as an argument.
  std::vector<std::string> words;
  if (argc > 1)
    words.assign(argv + 1, argv + argc);
  Error error = executeCommandLine(words);
  if (error) {
    logger.Error(error);
    return 1;
  }
  return 0;
}
