#ifndef QLANE_REPORT_H_
#define QLANE_REPORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "error.h"
#include "request.h"
#include "run_facts.h"
#include "targets.h"

// The request path of the run handler: parses the positional words, reads
// the configuration tree, resolves the targets, runs the action on each and
// draws the tree report with its summary. Each action's output is written as
// soon as the action ends, and is kept in its result only with
// `keepOutputs`, since the outputs of a long run may be large.
//
// A `dryRun` resolves the request and the targets exactly as a run does and
// plans each target's action without launching or requesting anything (see
// AppModule): the report shows the application headers, each target's
// waiting line with a line per planned step under it, and a red line for
// each target that would fail. The run then fails with "N of M action(s)
// would fail" when any target would, and otherwise closes the report with
// "N action(s) would run".
RequestRun runRequest(const std::vector<std::string>& args, bool keepOutputs,
                      bool dryRun = false);

// The prefixes of one target's lines in its application's tree: `branch`
// before its status lines, `continuation` before its output lines.
struct treeParts {
  std::string_view branch;
  std::string_view continuation;
};

// "└─ " / "   " for the last target of an application, "├─ " / "│  "
// for the others.
treeParts treePrefix(size_t index, const std::vector<moduleTarget>& targets);

// Writes a module's output as lines under its tree line, each prefixed by
// `prefix` and two blanks.
void printScriptOutput(std::string_view prefix, const Output& output);

// Writes `message` in red to standard output, the reset after the line feed.
void printTreeError(std::string_view message);

// The closing lines of the report.
void showSummary(const std::vector<actionResult>& results);


#endif  // QLANE_REPORT_H_
