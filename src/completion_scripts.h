#ifndef QLANE_COMPLETION_SCRIPTS_H_
#define QLANE_COMPLETION_SCRIPTS_H_

#include <string>
#include <vector>

// A shell that qlane can write a completion script for.
struct CompletionShell {
  std::string name;
  // One line saying how to load the script, shown on the shell's help screen.
  std::string loading;
};

// bash, fish, powershell and zsh, in that order.
const std::vector<CompletionShell>& completionShells();

// The completion script for `shell` (one of completionShells()). The script
// asks qlane itself for the choices; with `withDescriptions` it asks for
// them with their descriptions, where the shell can show them.
std::string completionScript(const std::string& shell, bool withDescriptions);

#endif  // QLANE_COMPLETION_SCRIPTS_H_
