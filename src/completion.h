#ifndef QLANE_COMPLETION_H_
#define QLANE_COMPLETION_H_

#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "option_parser.h"

// The word that decides whether the command line goes to the completion
// machinery: the first one not beginning with "-", skipping the word after
// -h or --help, and looking no further than "--".
std::optional<size_t> commandWordIndex(const std::vector<std::string>& words);

// `qlane completion ...`: writes a shell's completion script or the
// command's help screen. `words` is the whole command line after the program
// name, with the word "completion" at `commandIndex`.
// `rootOptions` are the root command's options, accepted here as well.
Error runCompletionCommand(const std::vector<std::string>& words, size_t commandIndex,
                           const std::vector<BoolOption>& rootOptions);

// Answers the request the completion scripts make. `line` holds the words
// typed after the program name, the last one being the word to complete
// (empty when the cursor stands after a blank). The answer has one choice
// per line, followed by a tab and its description when `withDescriptions`.
// The options offered are `rootOptions`.
std::string completionChoices(const std::vector<std::string>& line, bool withDescriptions,
                              const std::vector<BoolOption>& rootOptions);

#endif  // QLANE_COMPLETION_H_
