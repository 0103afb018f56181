#include "report.h"

#include <chrono>
#include <new>

#include "actions.h"
#include "console.h"
#include "interrupt.h"
#include "logger.h"
#include "names.h"
#include "paths.h"
#include "quote.h"

namespace {

constexpr std::string_view kHeader = "▸ ";
constexpr std::string_view kWaiting = "⏳ ";
constexpr std::string_view kPassed = "✓ ";
constexpr std::string_view kFailed = "✗ ";
constexpr std::string_view kOutputIndent = "  ";
// Output lines up to this size are written in one piece.
constexpr size_t kLongLine = 64 << 10;

// What the action is called in the summary (configured names) and in the
// tree (the module's display name).
struct ActionLabels {
  std::string summary;
  std::string tree;
};

ActionLabels labelsFor(const Application& app, const AppModule& module,
                       const cliRequest& request) {
  std::string what = request.action == "run" ? "run " + request.script : request.action;
  return {app.Name + "/" + module.Name + " " + what,
          displayName(module.Name, lastElement(module.Folder)) + " " + what};
}

// Whatever an action takes in (outputs, bodies, settings) may not fit in
// memory; the action then fails and the run goes on with the next one.
Outcome perform(const AppModule& module, const cliRequest& request) {
  const ModuleAction* action = findAction(request.action);
  if (action == nullptr)
    return {"", "unknown action " + quote(request.action)};
  try {
    return action->perform(module, request);
  } catch (const std::bad_alloc&) {
    return {"", "out of memory"};
  }
}

std::string concat(std::string_view first, std::string_view second) {
  std::string text(first);
  text += second;
  return text;
}

}  // namespace

treeParts treePrefix(size_t index, const std::vector<moduleTarget>& targets) {
  bool lastOfApp = index + 1 == targets.size() ||
                   targets[index + 1].app->Folder != targets[index].app->Folder;
  if (lastOfApp)
    return {"└─ ", "   "};
  return {"├─ ", "│  "};
}

void forEachShownLine(std::string_view output, const std::function<void(std::string_view)>& line) {
  size_t end = output.find_last_not_of("\r\n");
  if (end == std::string_view::npos)
    return;
  output = output.substr(0, end + 1);
  while (true) {
    size_t lineFeed = output.find('\n');
    std::string_view text = output.substr(0, lineFeed);
    size_t kept = text.find_last_not_of('\r');
    line(text.substr(0, kept == std::string_view::npos ? 0 : kept + 1));
    if (lineFeed == std::string_view::npos)
      break;
    output.remove_prefix(lineFeed + 1);
  }
}

void printScriptOutput(std::string_view prefix, std::string_view output) {
  // Nothing would be written; spare splitting a large output.
  if (silentMode)
    return;
  std::string lead = concat(prefix, kOutputIndent);
  forEachShownLine(output, [&lead](std::string_view line) {
    const std::optional<std::string> shown = childLineForStdout(line);
    if (shown)
      line = *shown;
    if (line.size() <= kLongLine) {
      std::string text;
      text.reserve(lead.size() + line.size());
      text.append(lead).append(line);
      logger.Println(text);
    } else {
      // A long line goes out in pieces rather than as one more copy of it.
      writeStdout(lead);
      writeStdout(line);
      writeStdout("\n");
    }
  });
}

// Written straight to standard output, not through the logger, in three
// pieces: the reset follows the line feed and so stands at the head of the
// next line.
void printTreeError(std::string_view message) {
  writeStdout(kRed);
  writeStdout(concat(message, "\n"));
  writeStdout(kReset);
}

actionResult runModuleAction(const Application& app, const AppModule& module,
                             const cliRequest& request, const treeParts& parts) {
  ActionLabels labels = labelsFor(app, module, request);
  logger.Println(concat(parts.branch, kWaiting) + labels.tree);
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome = perform(module, request);
  const auto took = std::chrono::steady_clock::now() - started;
  if (outcome.error) {
    if (!silentMode)
      printTreeError(concat(parts.branch, kFailed) + labels.tree + ": " + *outcome.error);
  } else {
    logger.Println(concat(parts.branch, kPassed) + labels.tree);
  }
  printScriptOutput(parts.continuation, outcome.output);
  return {std::move(labels.summary),
          std::move(outcome.error),
          app.Name,
          module.Name,
          lastElement(app.Folder),
          lastElement(module.Folder),
          std::move(outcome.output),
          outcome.ran,
          std::chrono::duration_cast<std::chrono::milliseconds>(took).count()};
}

size_t countFailed(const std::vector<actionResult>& results) {
  size_t failed = 0;
  for (const actionResult& result : results)
    failed += result.err.has_value();
  return failed;
}

void showSummary(const std::vector<actionResult>& results) {
  size_t failed = countFailed(results);
  if (silentMode) {
    for (const actionResult& result : results) {
      if (result.err)
        logger.Error("FAIL", result.label + ":", result.err);
    }
    return;
  }
  if (failed == 0) {
    logger.Println("Done: " + std::to_string(results.size()) + " action(s) succeeded");
    return;
  }
  for (const actionResult& result : results) {
    if (result.err)
      logger.Debug("FAIL", result.label + ":", result.err);
  }
  logger.Error("Done: " + std::to_string(results.size() - failed) + " succeeded, " +
               std::to_string(failed) + " failed");
}

RequestRun runRequest(const std::vector<std::string>& args, bool keepOutputs) {
  RequestOrError parsed = parseRequest(args);
  if (parsed.error)
    return {std::nullopt, {}, parsed.error};
  const cliRequest& request = parsed.request;

  // A folder that cannot be listed ends the run here rather than the tool,
  // so that the result record is still written.
  ApplicationsOrError read = readApplications();
  if (read.error)
    return {request, {}, read.error};
  std::vector<Application>& apps = read.applications;
  if (apps.empty()) {
    logger.Println("No apps found\nNothing to do");
    return {request, {}, std::nullopt};
  }
  TargetsOrError resolved = resolveTargets(apps, request);
  if (resolved.error)
    return {request, {}, resolved.error};
  const std::vector<moduleTarget>& targets = resolved.targets;
  if (targets.empty())
    return {request, {}, "no modules matched"};

  // From here an interruption ends the running script and stops the run
  // before the next target, and the summary still tells what ran.
  InterruptHandlers interruptHandlers;
  std::vector<actionResult> results;
  results.reserve(targets.size());
  std::string_view currentApp;
  for (size_t i = 0; i < targets.size() && interruptionCount() == 0; ++i) {
    const Application& app = *targets[i].app;
    if (app.Folder != currentApp) {
      currentApp = app.Folder;
      logger.Println(concat(kHeader, displayName(app.Name, lastElement(app.Folder))));
    }
    results.push_back(runModuleAction(app, targets[i].module, request, treePrefix(i, targets)));
    // Swapped out rather than assigned, which may keep the memory.
    if (!keepOutputs)
      std::string().swap(results.back().output);
  }

  showSummary(results);
  if (interruptionCount() != 0)
    return {request, std::move(results), "interrupted"};
  size_t failed = countFailed(results);
  if (failed == 0)
    return {request, std::move(results), std::nullopt};
  Error error = std::to_string(failed) + " of " + std::to_string(results.size()) +
                " action(s) failed";
  return {request, std::move(results), std::move(error)};
}
