#include "options.h"

#include <cstdlib>
#include <string_view>

#include "completion.h"
#include "console.h"
#include "logger.h"
#include "system.h"

namespace {

// A console tool opened by double-clicking it would flash and vanish; tell
// the operator where to run it instead, and give them time to read it.
void exitWhenStartedFromDesktop() {
  if (parentExecutableName() != "explorer.exe")
    return;
  writeStderr("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  sleepSeconds(5);
  std::exit(1);
}

// A command word's handler gets the whole command line, with the word at
// `index`, and the root's option table.
using CommandHandler = Error (*)(const std::vector<std::string>& words, size_t index,
                                 const std::vector<BoolOption>& rootOptions);

std::vector<std::string> wordsAfter(const std::vector<std::string>& words, size_t index) {
  return {words.begin() + static_cast<std::ptrdiff_t>(index) + 1, words.end()};
}

Error completeWithDescriptions(const std::vector<std::string>& words, size_t index,
                               const std::vector<BoolOption>& rootOptions) {
  writeStdout(completionChoices(wordsAfter(words, index), true, rootOptions));
  return std::nullopt;
}

Error completeWithoutDescriptions(const std::vector<std::string>& words, size_t index,
                                  const std::vector<BoolOption>& rootOptions) {
  writeStdout(completionChoices(wordsAfter(words, index), false, rootOptions));
  return std::nullopt;
}

struct CommandWord {
  std::string_view word;
  CommandHandler run;
};

// The words that take the command line away from the root command. The
// last two are the completion scripts' request, never shown to the operator.
constexpr CommandWord kCommandWords[] = {
    {"completion", runCompletionCommand},
    {"__complete", completeWithDescriptions},
    {"__completeNoDesc", completeWithoutDescriptions},
};

const CommandWord* findCommandWord(const std::vector<std::string>& words, size_t* index) {
  std::optional<size_t> at = commandWordIndex(words);
  if (!at)
    return nullptr;
  for (const CommandWord& command : kCommandWords) {
    if (words[*at] == command.word) {
      *index = *at;
      return &command;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<BoolOption> rootOptions(RootValues& values) {
  return {
      {"silent", 0, "suppress all output", &values.run.silent},
      {"verbose", 0, "enable debug output", &values.run.verbose},
      {"list", 0, "list configured applications and modules", &values.run.listModules},
      {"list-runners", 0, "list configured script runners", &values.run.listRunners},
      {"help", 'h', "help for qlane", &values.help},
  };
}

Error executeCommandLine(const std::vector<std::string>& words) {
  exitWhenStartedFromDesktop();

  RootValues values;
  std::vector<BoolOption> options = rootOptions(values);
  size_t index = 0;
  if (const CommandWord* command = findCommandWord(words, &index))
    return command->run(words, index, options);

  ParsedWords parsed = parseOptions(words, options);
  if (parsed.error)
    return endAfterOptionError(parsed.error);
  if (values.help) {
    writeStdout(helpScreen("Quorlane CLI", "qlane [application] [action] [module]", options));
    return std::nullopt;
  }
  initLogger(values.run.silent, values.run.verbose);
  return runCLI(parsed.positionals, values.run);
}
