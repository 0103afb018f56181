#ifndef QLANE_RUN_FACTS_H_
#define QLANE_RUN_FACTS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "error.h"
#include "output_store.h"
#include "request.h"
#include "script.h"

// The facts of one run of a request, which the report, the result record and
// the metrics all read: each target's outcome, the targets named, the counts
// and the lines an output shows. Its readers stand above it and never call
// one another.

// The outcome of one action on one target, for the readers after the
// report: the summary reads `label` and `err`, the result record the rest.
// Failed exactly when `err` is set.
struct actionResult {
  std::string label;
  Error err;
  // The configured names of the application and the module, and their
  // folders' own names. Every field after `err` has a default, so that a
  // result may be given as its label and error alone.
  std::string application{};
  std::string module{};
  std::string applicationFolder{};
  std::string moduleFolder{};
  // The output as the action returned it, before the report trims it.
  Output output{};
  // See Outcome::ran.
  bool ran = false;
  int64_t durationMs = 0;
  // In a dry run, the steps the action would take; nothing in a run.
  std::optional<PlannedSteps> planned{};
  // The action may have changed the module: it succeeded without saying
  // there was nothing to do (see Outcome::unchanged), or it failed after it
  // ran something. Never for a check or a plan.
  bool changed = false;
};

// One target the request named, by the names its result carries.
struct NamedTarget {
  std::string application;
  std::string module;
  std::string applicationFolder;
  std::string moduleFolder;
};

// What one run of a request leaves behind.
struct RequestRun {
  // Absent when the positional words did not parse.
  std::optional<cliRequest> request;
  // One per target, in run order; empty when the run ended before any.
  std::vector<actionResult> results;
  // What the run ends with, printed by the entry; none for success.
  Error error;
  // A dry run only planned the targets (see runRequest).
  bool dryRun = false;
  // In a dry run, the settings files that are present but could not be used,
  // and so were read as empty; nothing in a run.
  std::optional<std::vector<std::string>> ignoredSettings{};
  // In a dry run, the keys of the runner and settings files that qlane does
  // not read; nothing in a run.
  std::optional<std::vector<UnknownSetting>> unknownSettings{};
  // Every target the request named, in run order; `results` holds the
  // first of them, all of them unless the run ended early. Empty when the
  // run ended before the targets were known.
  std::vector<NamedTarget> named{};
  // The folder's own name of the application the request names, once
  // found; empty for "everything" and when none matched.
  std::string applicationFolder{};
};

// How many of `results` failed.
size_t countFailed(const std::vector<actionResult>& results);

// One piece of a line the report shows: its text, whether it begins the line
// and whether it ends it.
using ShownPiece = std::function<void(std::string_view text, bool begins, bool ends)>;

// Hands on the lines the report shows of `output`, in order: line breaks at
// the end are dropped, the rest split at each line feed, and the carriage
// returns at the end of each line removed. Nothing for an output of line
// breaks alone. A line of up to 64 KiB comes whole, as one piece that begins
// and ends it; a longer one in pieces that each end at a character's edge,
// so that no line has to fit in memory. False when a spilled output could
// not be read back (the lines up to there were handed on).
bool forEachShownLine(const Output& output, const ShownPiece& piece);

#endif  // QLANE_RUN_FACTS_H_
