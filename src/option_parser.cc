/*
 * Turns command-line words into option values and positionals, and lays out the help text from the
 * same option table. parseOptions sorts each word into a long option, a run of one-letter options
 * or a positional. Both option paths look the name up in the table and, when it is found, end in
 * setOption, which writes through BoolOption::value. Those pointers must therefore be set and stay
 * valid while parsing runs. helpScreen builds on flagSection, which leaves the spacing to
 * alignedColumns.
 */
#include "option_parser.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "quote.h"

namespace {

// The spellings a boolean option value may take.
std::optional<bool> parseBoolean(std::string_view text) {
  // Matching is exact, so "TrUe", " true" and an empty text are in neither list and give nullopt
  // rather than false.
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue))
    return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse))
    return false;
  return std::nullopt;
}

// How the option is named in messages: "--name", or "-h, --name" for an
// option with a one-letter form.
std::string optionTitle(const BoolOption& option) {
  if (option.shorthand == 0)
    return "--" + option.name;
  return std::string("-") + option.shorthand + ", --" + option.name;
}

// No text and an empty text differ: "--list" passes nullopt and sets true, while "--list=" passes
// "" and is refused. A refused value leaves the bool as it was.
Error setOption(const BoolOption& option, std::optional<std::string_view> text) {
  if (!text) {
    *option.value = true;
    return std::nullopt;
  }
  std::optional<bool> value = parseBoolean(*text);
  if (!value) {
    return "invalid argument " + quote(*text) + " for " + quote(optionTitle(option)) +
           " flag: not a boolean value";
  }
  *option.value = *value;
  return std::nullopt;
}

const BoolOption* findByName(const std::vector<BoolOption>& options, std::string_view name) {
  for (const BoolOption& option : options) {
    if (option.name == name)
      return &option;
  }
  return nullptr;
}

const BoolOption* findByShorthand(const std::vector<BoolOption>& options, char letter) {
  for (const BoolOption& option : options) {
    // Options without a one-letter form hold 0, so without the first test a NUL letter would match
    // one of them.
    if (option.shorthand != 0 && option.shorthand == letter)
      return &option;
  }
  return nullptr;
}

// A word of the form "--name" or "--name=value".
Error parseLongOption(const std::string& word, const std::vector<BoolOption>& options) {
  // parseOptions has already taken a bare "--" as the end marker, so at least one character is
  // left and front() is valid.
  std::string_view rest = std::string_view(word).substr(2);
  if (rest.front() == '-' || rest.front() == '=')
    return "bad flag syntax: " + word;
  // Only the first '=' splits the word, so a value may contain more of them. Without one, equals
  // is npos and the name is the whole rest.
  size_t equals = rest.find('=');
  std::string_view name = rest.substr(0, equals);
  const BoolOption* option = findByName(options, name);
  if (option == nullptr)
    return "unknown flag: --" + std::string(name);
  if (equals == std::string_view::npos)
    return setOption(*option, std::nullopt);
  return setOption(*option, rest.substr(equals + 1));
}

// A word of the form "-abc": one-letter options taken in turn, where
// "x=value" gives the letter x the rest of the word as its value.
Error parseShortRun(const std::string& word, const std::vector<BoolOption>& options) {
  std::string_view run = std::string_view(word).substr(1);
  // Letters take effect one by one: "-hx" sets h before x is refused, and the message shows the
  // run from x on.
  for (size_t at = 0; at < run.size(); ++at) {
    const BoolOption* option = findByShorthand(options, run[at]);
    if (option == nullptr) {
      // The whole rest is handed over, not one byte, because a UTF-8 character may take several.
      std::string_view unknown = run.substr(at);
      return "unknown shorthand flag: " + quoteCharacter(unknown) + " in -" +
             std::string(unknown);
    }
    // In "-h=false", at is 0 and the value starts at index 2 of the run. It takes all that is
    // left, so the loop ends here.
    if (at + 1 < run.size() && run[at + 1] == '=')
      return setOption(*option, run.substr(at + 2));
    if (Error error = setOption(*option, std::nullopt))
      return error;
  }
  return std::nullopt;
}

// Words such as "-test.v" are meant for test harnesses and pass unnoticed.
bool isTestHarnessWord(const std::string& word) {
  return word.starts_with("-test.");
}

}  // namespace

bool isPositional(const std::string& word) {
  // The empty test comes first because front() needs at least one character.
  return word.empty() || word == "-" || word.front() != '-';
}

// An option never takes the next word as its value: "--silent false" sets silent and leaves
// "false" as a positional.
ParsedWords parseOptions(const std::vector<std::string>& words,
                         const std::vector<BoolOption>& options) {
  ParsedWords parsed;
  bool optionsEnded = false;
  for (const std::string& word : words) {
    // Testing optionsEnded first makes a second "--" a positional like any other word.
    if (optionsEnded || isPositional(word)) {
      parsed.positionals.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word.starts_with("--"))
      parsed.error = parseLongOption(word, options);
    else if (!isTestHarnessWord(word))
      parsed.error = parseShortRun(word, options);
    if (parsed.error)
      return parsed;
  }
  return parsed;
}

std::string alignedColumns(const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t widest = 0;
  for (const auto& row : rows)
    widest = std::max(widest, row.first.size());
  // The padding cannot drop below 3, as no left text is longer than widest. With a widest of 26, a
  // left text of 12 bytes gets 17 spaces.
  std::string lines;
  for (const auto& [left, right] : rows)
    lines += left + std::string(widest + 3 - left.size(), ' ') + right + "\n";
  return lines;
}

std::string flagSection(const std::vector<BoolOption>& options) {
  // Sorting works on a copy, as the caller's table is const. Names compare by byte, so ASCII
  // capitals come before small letters.
  std::vector<BoolOption> sorted = options;
  std::sort(sorted.begin(), sorted.end(),
            [](const BoolOption& a, const BoolOption& b) { return a.name < b.name; });
  std::vector<std::pair<std::string, std::string>> rows;
  for (const BoolOption& option : sorted) {
    if (option.hidden)
      continue;
    // Six spaces fill the place of "  -h, ", which keeps the long names in one column.
    std::string part = option.shorthand == 0
                           ? "      --" + option.name
                           : std::string("  -") + option.shorthand + ", --" + option.name;
    rows.emplace_back(part, option.help);
  }
  return "Flags:\n" + alignedColumns(rows);
}

std::string helpScreen(const std::string& description, const std::string& usage,
                       const std::vector<BoolOption>& options) {
  std::string trimmed = description;
  // For a blank description find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  trimmed.erase(trimmed.find_last_not_of(" \t\n\r\v\f") + 1);
  return trimmed + "\n\nUsage:\n  " + usage + " [flags]\n\n" + flagSection(options);
}
