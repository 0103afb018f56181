#include "completion.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "actions.h"
#include "completion_scripts.h"
#include "config.h"
#include "console.h"
#include "disk.h"
#include "names.h"
#include "option_parser.h"
#include "paths.h"
#include "quote.h"
#include "runners.h"
#include "targets.h"
#include "unicode.h"

namespace {

// --- The completion command -------------------------------------------------

std::vector<std::string> withoutWord(const std::vector<std::string>& words, size_t index) {
  std::vector<std::string> rest = words;
  rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(index));
  return rest;
}

// What the completion command's options set on one command line.
struct CompletionValues {
  bool ignored = false;
  bool help = false;
  bool noDescriptions = false;
};

// The root's options are accepted here too, but mean nothing, so the help
// screens leave them out.
std::vector<BoolOption> completionOptions(const std::string& helpTopic,
                                          const std::vector<BoolOption>& rootOptions,
                                          CompletionValues& values) {
  std::vector<BoolOption> options = rootOptions;
  for (BoolOption& option : options) {
    if (option.shorthand == 'h') {
      option.help = "help for " + helpTopic;
      option.value = &values.help;
    } else {
      option.value = &values.ignored;
      option.hidden = true;
    }
  }
  return options;
}

const CompletionShell* findShell(const std::string& name) {
  for (const CompletionShell& shell : completionShells()) {
    if (shell.name == name)
      return &shell;
  }
  return nullptr;
}

std::string completionHelp(const std::vector<BoolOption>& options) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CompletionShell& shell : completionShells())
    rows.emplace_back("  " + shell.name, "completion script for " + shell.name);
  return "Print a script that lets your shell complete qlane command lines.\n"
         "\n"
         "Usage:\n"
         "  qlane completion <shell> [flags]\n"
         "\n"
         "Shells:\n" +
         alignedColumns(rows) + "\n" + flagSection(options);
}

std::string shellHelp(const CompletionShell& shell, const std::vector<BoolOption>& options) {
  std::string description = "Print the completion script for " + shell.name +
                            ".\n\nTo load it into the current shell:\n  " + shell.loading;
  return helpScreen(description, "qlane completion " + shell.name, options);
}

Error runShellCommand(const CompletionShell& shell, const std::vector<std::string>& words,
                      const std::vector<BoolOption>& rootOptions) {
  CompletionValues values;
  std::vector<BoolOption> options = completionOptions(shell.name, rootOptions, values);
  options.push_back(
      {"no-descriptions", 0, "disable completion descriptions", &values.noDescriptions});
  ParsedWords parsed = parseOptions(words, options);
  if (parsed.error)
    return parsed.error;
  if (values.help) {
    writeStdout(shellHelp(shell, options));
    return std::nullopt;
  }
  if (!parsed.positionals.empty()) {
    return "unknown command " + quote(parsed.positionals.front()) + " for " +
           quote("qlane completion " + shell.name);
  }
  writeStdout(completionScript(shell.name, !values.noDescriptions));
  return std::nullopt;
}

// --- The choices for the completion scripts ---------------------------------

bool holdsControlCharacter(std::string_view text) {
  while (!text.empty()) {
    const DecodedCharacter decoded = decodeUtf8(text);
    if (generalCategory(decoded.character) == GeneralCategory::kControl)
      return true;
    text.remove_prefix(decoded.length);
  }
  return false;
}

// The description on one line of the answer, which a tab ends, and free of
// anything a shell would print raw to the terminal: each control character
// (an escape sequence's ESC included) becomes a blank.
std::string oneLine(std::string_view description) {
  std::string line;
  line.reserve(description.size());
  while (!description.empty()) {
    const DecodedCharacter decoded = decodeUtf8(description);
    if (generalCategory(decoded.character) == GeneralCategory::kControl)
      line += ' ';
    else
      line.append(description.substr(0, decoded.length));
    description.remove_prefix(decoded.length);
  }
  return line;
}

// Collects the choices that extend the word being completed, each once.
// Every line of the answer is one choice, then a tab and one description:
// configured names are free text, and a choice holding a control character
// would reach the shell as another choice, or as none.
class Choices {
 public:
  explicit Choices(std::string prefix) : prefix_(std::move(prefix)) {}

  void add(const std::string& word, const std::string& description) {
    if (!word.starts_with(prefix_) || holdsControlCharacter(word))
      return;
    if (seen_.insert(word).second)
      choices_.emplace_back(word, oneLine(description));
  }

  std::string answer(bool withDescriptions) const {
    std::string text;
    for (const auto& [word, description] : choices_) {
      text += word;
      if (withDescriptions && !description.empty())
        text += "\t" + description;
      text += "\n";
    }
    return text;
  }

 private:
  std::string prefix_;
  std::unordered_set<std::string> seen_;
  std::vector<std::pair<std::string, std::string>> choices_;
};

// Completion must not print errors into the operator's command line, so
// applications whose folders cannot be listed are left out, and nothing
// here ever stops the tool.

// The application folders, in byte order.
std::vector<std::string> applicationFolders() {
  std::vector<std::string> folders;
  for (FolderEntry& entry : listFolder(configFolder()).entries) {
    if (entry.isFolder)
      folders.push_back(std::move(entry.name));
  }
  return folders;
}

// The applications a first word selects, matched the way requests match,
// with their modules. Only the selected applications' modules are read.
std::vector<Application> selectedApplications(const std::string& word) {
  std::vector<Application> apps;
  for (const std::string& folder : applicationFolders()) {
    Application app = readApplicationSettings(folder);
    if (word != "everything" && !applicationMatches(app, word))
      continue;
    std::optional<std::vector<AppModule>> modules = readAppModules(folder);
    if (!modules)
      continue;
    app.AppModules = std::move(*modules);
    apps.push_back(std::move(app));
    if (word != "everything")
      break;
  }
  return apps;
}

// Adds a folder's own name and, when it differs, its configured name.
void addNames(Choices& choices, const std::string& name, const std::string& folder,
              const std::string& kind) {
  std::string description = kind + " " + displayName(name, lastElement(folder));
  choices.add(lastElement(folder), description);
  choices.add(name, description);
}

// The script name under which a file of a run folder is found: the file
// name without the extension of the first runner that claims it.
std::optional<std::string> scriptName(const std::string& fileName) {
  for (const ScriptRunner& runner : runners) {
    const std::string extension = dottedExtension(runner.Extension);
    if (extension.empty())
      return fileName;
    if (fileName.size() > extension.size() && fileName.ends_with(extension))
      return fileName.substr(0, fileName.size() - extension.size());
  }
  return std::nullopt;
}

void addRunScripts(Choices& choices, const std::vector<Application>& apps) {
  for (const Application& app : apps) {
    for (const AppModule& module : app.AppModules) {
      std::string runFolder = joinPath({module.Folder, "run"});
      for (const FolderEntry& entry : listFolder(runFolder).entries) {
        std::optional<std::string> name = scriptName(entry.name);
        if (name && fileExists(joinPath({runFolder, entry.name})))
          choices.add(*name, "script of " + displayName(module.Name, lastElement(module.Folder)));
      }
    }
  }
}

void addModules(Choices& choices, const std::vector<Application>& apps) {
  for (const Application& app : apps) {
    for (const AppModule& module : app.AppModules)
      addNames(choices, module.Name, module.Folder, "module of " + app.Name + ":");
  }
}

// `before` holds the positional words typed before the one being completed;
// `inCompletionCommand` tells whether the command line goes to the
// completion command rather than to a request.
void addPositionalChoices(Choices& choices, const std::vector<std::string>& before,
                          bool inCompletionCommand) {
  if (before.empty()) {
    choices.add("everything", "all applications");
    for (const std::string& folder : applicationFolders()) {
      if (listFolder(joinPath({configFolder(), folder})).error)
        continue;
      Application app = readApplicationSettings(folder);
      addNames(choices, app.Name, app.Folder, "application");
    }
    return;
  }
  if (inCompletionCommand) {
    if (before.size() == 1) {
      for (const CompletionShell& shell : completionShells())
        choices.add(shell.name, "completion script for " + shell.name);
    }
    return;
  }
  if (before.size() == 1) {
    for (const ModuleAction& action : moduleActions())
      choices.add(std::string(action.name), std::string(action.description));
    return;
  }
  bool runsScript = before[1] == "run";
  // A module after "everything" is always refused.
  bool takesModule = before[0] != "everything";
  if (before.size() == 2 && runsScript)
    addRunScripts(choices, selectedApplications(before[0]));
  else if (takesModule && (before.size() == 2 || (before.size() == 3 && runsScript)))
    addModules(choices, selectedApplications(before[0]));
}

void addOptionChoices(Choices& choices, const std::vector<BoolOption>& rootOptions) {
  std::vector<BoolOption> options = rootOptions;
  std::sort(options.begin(), options.end(),
            [](const BoolOption& a, const BoolOption& b) { return a.name < b.name; });
  for (const BoolOption& option : options)
    choices.add("--" + option.name, option.help);
}

}  // namespace

std::optional<size_t> commandWordIndex(const std::vector<std::string>& words) {
  for (size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (word == "--")
      return std::nullopt;
    if (word == "-h" || word == "--help")
      ++at;
    else if (!word.starts_with("-"))
      return at;
  }
  return std::nullopt;
}

Error runCompletionCommand(const std::vector<std::string>& words, size_t commandIndex,
                           const std::vector<BoolOption>& rootOptions) {
  std::vector<std::string> rest = withoutWord(words, commandIndex);
  if (std::optional<size_t> index = commandWordIndex(rest)) {
    if (const CompletionShell* shell = findShell(rest[*index]))
      return runShellCommand(*shell, withoutWord(rest, *index), rootOptions);
  }
  CompletionValues values;
  std::vector<BoolOption> options = completionOptions("completion", rootOptions, values);
  ParsedWords parsed = parseOptions(rest, options);
  if (parsed.error)
    return parsed.error;
  writeStdout(completionHelp(options));
  return std::nullopt;
}

std::string completionChoices(const std::vector<std::string>& line, bool withDescriptions,
                              const std::vector<BoolOption>& rootOptions) {
  std::string current = line.empty() ? "" : line.back();
  std::vector<std::string> typed(line.begin(), line.empty() ? line.end() : line.end() - 1);
  std::vector<std::string> before;
  bool optionsEnded = false;
  for (const std::string& word : typed) {
    if (!optionsEnded && word == "--")
      optionsEnded = true;
    else if (optionsEnded || isPositional(word))
      before.push_back(word);
  }
  Choices choices(current);
  if (!optionsEnded && current.starts_with("-")) {
    addOptionChoices(choices, rootOptions);
  } else {
    std::optional<size_t> command = commandWordIndex(typed);
    addPositionalChoices(choices, before, command && typed[*command] == "completion");
  }
  return choices.answer(withDescriptions);
}
