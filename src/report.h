#ifndef QLANE_REPORT_H_
#define QLANE_REPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "error.h"
#include "request.h"
#include "targets.h"

// The request path of the run handler: parses the positional words, reads
// the configuration tree, resolves the targets, runs the action on each and
// draws the tree report with its summary.
Error runRequest(const std::vector<std::string>& args);

// What the summary needs of one action on one target; failed exactly when
// `err` is set. The action's output is written as soon as the action ends
// and is not kept.
struct actionResult {
  std::string label;
  Error err;
};

// The prefixes of one target's lines in its application's tree: `branch`
// before its status lines, `continuation` before its output lines.
struct treeParts {
  std::string_view branch;
  std::string_view continuation;
};

// "└─ " / "   " for the last target of an application, "├─ " / "│  "
// for the others.
treeParts treePrefix(size_t index, const std::vector<moduleTarget>& targets);

// Carries out the request's action on one module, drawing its lines as it
// goes: the waiting line before the action starts, the outcome line and the
// output after it ends. An action that runs out of memory fails with
// "out of memory".
actionResult runModuleAction(const Application& app, const AppModule& module,
                             const cliRequest& request, const treeParts& parts);

// Writes a module's output as lines under its tree line, each prefixed by
// `prefix` and two blanks. Line breaks at the end are dropped.
void printScriptOutput(std::string_view prefix, std::string_view output);

// Writes `message` in red to standard output, the reset after the line feed.
void printTreeError(std::string_view message);

// The closing lines of the report.
void showSummary(const std::vector<actionResult>& results);

size_t countFailed(const std::vector<actionResult>& results);

#endif  // QLANE_REPORT_H_
