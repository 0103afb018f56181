#ifndef QLANE_OPTION_PARSER_H_
#define QLANE_OPTION_PARSER_H_

#include <string>
#include <vector>

#include "error.h"

// One boolean option of a command. Parsing writes straight into `value`.
struct BoolOption {
  std::string name;
  char shorthand = 0;  // 0 when the option has no one-letter form
  std::string help;
  bool* value = nullptr;
  // Accepted, but left off the help screen.
  bool hidden = false;
};

struct ParsedWords {
  // The words that are not options, in their original order.
  std::vector<std::string> positionals;
  Error error;
};

// A word that is never an option: empty, "-" alone, or not beginning with "-".
bool isPositional(const std::string& word);

// Takes the words of a command line apart: "--" ends the options, "--name"
// and "--name=value" set long options, "-abc" is a run of one-letter
// options, and every other word is positional. The first malformed word
// stops parsing with its error; options seen before it keep their values.
ParsedWords parseOptions(const std::vector<std::string>& words,
                         const std::vector<BoolOption>& options);

// "Flags:" followed by one line per shown option, sorted by name, with the help
// texts lined up three columns beyond the longest option part.
std::string flagSection(const std::vector<BoolOption>& options);

// A command's help screen: its description, its usage line with " [flags]"
// added, and its flag section.
std::string helpScreen(const std::string& description, const std::string& usage,
                       const std::vector<BoolOption>& options);

// Lines of two columns, the second starting three characters beyond the
// end of the longest first one.
std::string alignedColumns(const std::vector<std::pair<std::string, std::string>>& rows);

#endif  // QLANE_OPTION_PARSER_H_
