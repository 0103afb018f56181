#include "options.h"

#include <cstdlib>

#include "completion.h"
#include "console.h"
#include "logger.h"
#include "option_parser.h"
#include "run_cli.h"
#include "system.h"

bool silent = false;
bool verbose = false;
bool listModules = false;
bool listRunners = false;

namespace {

bool helpRequested = false;

// A console tool opened by double-clicking it would flash and vanish; tell
// the operator where to run it instead, and give them time to read it.
void exitWhenStartedFromDesktop() {
  if (parentExecutableName() != "explorer.exe")
    return;
  writeStderr("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  sleepSeconds(5);
  std::exit(1);
}

}  // namespace

std::vector<BoolOption> rootOptions() {
  return {
      {"silent", 0, "suppress all output", &silent},
      {"verbose", 0, "enable debug output", &verbose},
      {"list", 0, "list configured applications and modules", &listModules},
      {"list-runners", 0, "list configured script runners", &listRunners},
      {"help", 'h', "help for qlane", &helpRequested},
  };
}

Error executeCommandLine(const std::vector<std::string>& words) {
  exitWhenStartedFromDesktop();

  if (std::optional<size_t> index = commandWordIndex(words)) {
    const std::string& command = words[*index];
    if (command == "completion")
      return runCompletionCommand(words, *index);
    if (command == "__complete" || command == "__completeNoDesc") {
      std::vector<std::string> line(words.begin() + static_cast<std::ptrdiff_t>(*index) + 1,
                                    words.end());
      writeStdout(completionChoices(line, command == "__complete"));
      return std::nullopt;
    }
  }

  std::vector<BoolOption> options = rootOptions();
  ParsedWords parsed = parseOptions(words, options);
  if (parsed.error)
    return parsed.error;
  if (helpRequested) {
    writeStdout(helpScreen("Quorlane CLI", "qlane [application] [action] [module]", options));
    return std::nullopt;
  }
  initLogger(silent, verbose);
  return runCLI(parsed.positionals);
}
