#include "report.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>

#include "actions.h"
#include "check_jobs.h"
#include "console.h"
#include "interrupt.h"
#include "logger.h"
#include "names.h"
#include "paths.h"
#include "quote.h"
#include "run_locks.h"
#include "runners.h"
#include "supervisor.h"
#include "system.h"
#include "timeout.h"

namespace {

constexpr std::string_view kHeader = "▸ ";
constexpr std::string_view kWaiting = "⏳ ";
constexpr std::string_view kPassed = "✓ ";
constexpr std::string_view kFailed = "✗ ";
constexpr std::string_view kOutputIndent = "  ";
// How often a module lock that another run holds is tried again.
constexpr std::chrono::milliseconds kLockRetry{100};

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
          escapeControls(displayName(module.Name, lastElement(module.Folder)) + " " + what)};
}

std::string concat(std::string_view first, std::string_view second) {
  std::string text(first);
  text += second;
  return text;
}

// Writes the application's header when `app` starts a new tree.
void headerIfNew(const Application& app, std::string_view& currentApp) {
  if (app.Folder == currentApp)
    return;
  currentApp = app.Folder;
  logger.Println(
      concat(kHeader, escapeControls(displayName(app.Name, lastElement(app.Folder)))));
}

void keepOrDropOutput(actionResult& result, bool keepOutputs) {
  if (!keepOutputs)
    result.output = Output();
}

}  // namespace

treeParts treePrefix(size_t index, const std::vector<moduleTarget>& targets) {
  bool lastOfApp = index + 1 == targets.size() ||
                   targets[index + 1].app->Folder != targets[index].app->Folder;
  if (lastOfApp)
    return {"└─ ", "   "};
  return {"├─ ", "│  "};
}

void printScriptOutput(std::string_view prefix, const Output& output) {
  // Nothing would be written; spare splitting a large output.
  if (silentMode)
    return;
  std::string lead = concat(prefix, kOutputIndent);
  forEachShownLine(output, [&lead](std::string_view text, bool begins, bool ends) {
    const std::optional<std::string> shown = childLineForStdout(text);
    if (shown)
      text = *shown;
    if (begins && ends) {
      std::string line;
      line.reserve(lead.size() + text.size());
      line.append(lead).append(text);
      logger.Println(line);
      return;
    }
    // A long line goes out in pieces rather than whole.
    if (begins)
      writeStdout(lead);
    writeStdout(text);
    if (ends)
      writeStdout("\n");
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

namespace {

// The start of one target's action: its waiting line is on the console.
struct StartedAction {
  ActionLabels labels;
  std::chrono::steady_clock::time_point started;
};

StartedAction announceAction(const Application& app, const AppModule& module,
                             const cliRequest& request, const treeParts& parts) {
  ActionLabels labels = labelsFor(app, module, request);
  logger.Println(concat(parts.branch, kWaiting) + labels.tree);
  return {std::move(labels), std::chrono::steady_clock::now()};
}

// A command's field as a plan line shows it: as it is when a reader can
// tell where it ends, otherwise quoted.
std::string shownField(std::string_view field) {
  const bool plain = !field.empty() && std::none_of(field.begin(), field.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\\' || c == 0x7f;
  });
  return plain ? std::string(field) : quote(field);
}

// One step of a plan: the command as it would run and its time limit, or
// the request with what it expects.
std::string planLine(const PlannedStep& step) {
  if (step.command.empty()) {
    std::string line = "GET " + shownField(step.url);
    if (!step.expectedStatus.empty())
      line += ", expecting status " + shownField(step.expectedStatus);
    if (!step.expectedBody.empty())
      line += (step.expectedStatus.empty() ? ", expecting body " : " and body ") +
              quote(step.expectedBody);
    return line;
  }
  std::string line = shownField(step.program.empty() ? step.command[0] : step.program);
  for (size_t i = 1; i < step.command.size(); ++i)
    line += " " + shownField(step.command[i]);
  if (step.timeLimitSeconds > 0)
    line += " (time limit " + formatTimeLimit(std::chrono::seconds(step.timeLimitSeconds)) + ")";
  return line;
}

// Draws the outcome line and the output of an action that has ended; a
// plan (`planned`) gets a line per step under the waiting line, and an
// outcome line only when it would fail.
actionResult reportAction(const Application& app, const AppModule& module,
                          const treeParts& parts, StartedAction started, Outcome outcome,
                          std::chrono::steady_clock::duration took,
                          std::optional<PlannedSteps> planned = std::nullopt) {
  ActionLabels& labels = started.labels;
  if (planned) {
    const std::string lead = concat(parts.continuation, kOutputIndent);
    for (const PlannedStep& step : *planned)
      logger.Println(lead + planLine(step));
  }
  if (outcome.error) {
    if (!silentMode)
      printTreeError(concat(parts.branch, kFailed) + labels.tree + ": " +
                     escapeControls(*outcome.error));
  } else if (!planned) {
    logger.Println(concat(parts.branch, kPassed) + labels.tree);
  }
  printScriptOutput(parts.continuation, outcome.output);
  // A failed action may have changed the module when it ran anything.
  const bool changed = !planned && !outcome.unchanged && (!outcome.error || outcome.ran);
  return {std::move(labels.summary),
          std::move(outcome.error),
          app.Name,
          module.Name,
          lastElement(app.Folder),
          lastElement(module.Folder),
          std::move(outcome.output),
          outcome.ran,
          std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
          std::move(planned),
          changed};
}

}  // namespace

namespace {

// Runs the request's action on every target, up to `jobs` at a time in the
// run's set, and reports in target order as a run of one at a time does:
// the waiting line of the first target not yet reported, then its outcome
// once it has ended. With one job, a target's report is written before the
// next target starts: actions other than check run one after another, since
// starting and stopping modules may depend on their order, and a plan goes
// the same way. Actions that end early wait in memory. After an
// interruption nothing starts, and every action that started is reported.
class ActionRun {
 public:
  ActionRun(Supervisor& set, const std::vector<moduleTarget>& targets, const cliRequest& request,
            size_t jobs, bool keepOutputs, bool dryRun, const RunLocks& locks,
            std::vector<actionResult>& results)
      : set_(set), targets_(targets), request_(request), action_(findAction(request.action)),
        keepOutputs_(keepOutputs), locks_(locks), results_(results), ended_(targets.size()),
        held_(targets.size()) {
    fitJobs(jobs);
    if (dryRun)
      plans_.resize(targets.size());
  }

  void run() {
    while (true) {
      reportEnded();
      if (running_ < jobs_ && started_ < targets_.size() && interruptionCount() == 0) {
        startNext();
        continue;
      }
      if (reported_ >= started_)
        return;
      set_.step();
    }
  }

 private:
  // As many jobs as the descriptors allow; said when that is fewer than
  // asked.
  void fitJobs(size_t wanted) {
    const JobsFit fit = set_.fitJobs(wanted, descriptorsPerMember());
    jobs_ = fit.jobs;
    if (jobs_ < wanted)
      logger.Debug("JOBS", std::to_string(jobs_) + " at once instead of " +
                               std::to_string(wanted) + ": " + std::to_string(fit.free) +
                               " of " + std::to_string(fit.limit) + " descriptors free");
  }

  // What the most costly of the run's actions holds while it runs.
  size_t descriptorsPerMember() const {
    const bool urls = request_.action == "check" &&
                      std::any_of(targets_.begin(), targets_.end(), [](const moduleTarget& target) {
                        return target.module.CheckS.starts_with(kUrlCheckPrefix);
                      });
    return urls ? kTransferDescriptors : kScriptDescriptors;
  }

  // An action that has ended and waits to be reported.
  struct Ended {
    Outcome outcome;
    std::chrono::steady_clock::duration took;
  };

  void startNext() {
    const size_t index = started_++;
    ++running_;
    announceFirst();
    const auto began = std::chrono::steady_clock::now();
    const OutcomeFinished finished = [this, index, began](Outcome outcome) {
      ended_[index] = Ended{std::move(outcome), std::chrono::steady_clock::now() - began};
      held_[index] = ModuleLock();
      --running_;
    };
    if (action_ == nullptr)
      return finished({"", "unknown action " + quote(request_.action)});
    if (!lockModule(index, finished))
      return;
    const Launcher via{&set_, plans_.empty() ? nullptr : &plans_[index]};
    // Whatever an action takes in (outputs, bodies, settings) may not fit
    // in memory; the action then fails and the run goes on with the next.
    try {
      action_->start(targets_[index].module, request_, via, finished);
    } catch (const std::bad_alloc&) {
      if (!ended_[index])
        finished({"", "out of memory"});
    }
  }

  // Takes the target's module lock when the run takes locks, held until
  // its action has ended; while another run holds it, a line under the
  // waiting line says who. False when the action failed for it.
  bool lockModule(size_t index, const OutcomeFinished& finished) {
    LockOrError taken = locks_.take(
        targets_[index].module,
        [this, index](long long holder) {
          const std::string who = holder > 0 ? "pid " + std::to_string(holder) : "another process";
          logger.Println(concat(treePrefix(index, targets_).continuation, kWaiting) +
                         "waiting for the lock held by " + who);
        },
        [this] { return set_.pause(kLockRetry); });
    if (taken.error) {
      finished({"", std::move(taken.error)});
      return false;
    }
    held_[index] = std::move(taken.lock);
    return true;
  }

  // The waiting line of the first action not yet reported, once it started.
  void announceFirst() {
    if (waitingLine_ || reported_ >= started_)
      return;
    const Application& app = *targets_[reported_].app;
    headerIfNew(app, currentApp_);
    waitingLine_ = announceAction(app, targets_[reported_].module, request_,
                                  treePrefix(reported_, targets_));
  }

  // Reports, in target order, every action that has ended and has no
  // unreported one before it.
  void reportEnded() {
    while (reported_ < started_ && ended_[reported_]) {
      announceFirst();
      reportFirst();
    }
    announceFirst();
  }

  void reportFirst() {
    const moduleTarget& target = targets_[reported_];
    Ended& ended = *ended_[reported_];
    std::optional<PlannedSteps> planned;
    if (!plans_.empty())
      planned = std::move(plans_[reported_]);
    results_.push_back(reportAction(*target.app, target.module, treePrefix(reported_, targets_),
                                    std::move(*waitingLine_), std::move(ended.outcome),
                                    ended.took, std::move(planned)));
    keepOrDropOutput(results_.back(), keepOutputs_);
    ended_[reported_].reset();
    waitingLine_.reset();
    ++reported_;
  }

  Supervisor& set_;
  const std::vector<moduleTarget>& targets_;
  const cliRequest& request_;
  const ModuleAction* action_;
  const bool keepOutputs_;
  const RunLocks& locks_;
  std::vector<actionResult>& results_;
  size_t jobs_ = 1;
  std::vector<std::optional<Ended>> ended_;
  // The module locks of the actions under way.
  std::vector<ModuleLock> held_;
  // In a dry run, each target's planned steps; empty in a run.
  std::vector<PlannedSteps> plans_;
  std::optional<StartedAction> waitingLine_;
  std::string_view currentApp_;
  size_t started_ = 0;
  size_t running_ = 0;
  size_t reported_ = 0;
};

}  // namespace

void showSummary(const std::vector<actionResult>& results) {
  size_t failed = countFailed(results);
  if (silentMode) {
    for (const actionResult& result : results) {
      if (result.err)
        logger.Error("FAIL", escapeControls(result.label) + ":", escapeControls(*result.err));
    }
    return;
  }
  if (failed == 0) {
    logger.Println("Done: " + std::to_string(results.size()) + " action(s) succeeded");
    return;
  }
  for (const actionResult& result : results) {
    if (result.err)
      logger.Debug("FAIL", escapeControls(result.label) + ":", escapeControls(*result.err));
  }
  logger.Error("Done: " + std::to_string(results.size() - failed) + " succeeded, " +
               std::to_string(failed) + " failed");
}

namespace {

std::string namedApplicationFolder(const std::vector<Application>& apps,
                                   const cliRequest& request) {
  if (request.application == "everything")
    return "";
  const std::optional<Application> app = findApplication(apps, request.application);
  return app ? lastElement(app->Folder) : "";
}

RequestRun runTargets(Supervisor& set, const std::vector<std::string>& args, bool keepOutputs,
                      bool dryRun) {
  RequestOrError parsed = parseRequest(args);
  if (parsed.error)
    return {std::nullopt, {}, parsed.error, dryRun};
  const cliRequest& request = parsed.request;
  const CheckJobsOrError jobs = parseCheckJobs(environmentVariable(kCheckJobsVariable));
  if (jobs.error)
    return {request, {}, jobs.error, dryRun};

  // A folder that cannot be listed ends the run here rather than the tool,
  // so that the result record is still written.
  ApplicationsOrError read = readApplications();
  if (read.error)
    return {request, {}, escapeControls(*read.error), dryRun};
  std::vector<Application>& apps = read.applications;
  std::optional<std::vector<std::string>> ignored;
  std::optional<std::vector<UnknownSetting>> unknown;
  if (dryRun) {
    ignored = unusableSettingsFiles(apps);
    unknown = unknownRunnerSettings(runners);
    std::vector<UnknownSetting> inSettings = unknownSettings(apps);
    unknown->insert(unknown->end(), inSettings.begin(), inSettings.end());
  }
  if (apps.empty()) {
    logger.Println("No apps found\nNothing to do");
    return {request, {}, std::nullopt, dryRun, std::move(ignored), std::move(unknown)};
  }
  RequestRun run{request, {}, std::nullopt, dryRun, std::move(ignored), std::move(unknown)};
  run.applicationFolder = namedApplicationFolder(apps, request);
  TargetsOrError resolved = resolveTargets(apps, request);
  if (resolved.error) {
    run.error = resolved.error;
    return run;
  }
  const std::vector<moduleTarget>& targets = resolved.targets;
  if (targets.empty()) {
    run.error = "no modules matched";
    return run;
  }
  for (const moduleTarget& target : targets) {
    run.named.push_back({target.app->Name, target.module.Name, lastElement(target.app->Folder),
                         lastElement(target.module.Folder)});
  }

  // A lock value or folder that cannot be used ends the run before
  // anything runs.
  const RunLocks locks = RunLocks::forRun(request, dryRun);
  if (locks.error()) {
    run.error = locks.error();
    return run;
  }

  // From here an interruption ends the running script and stops the run
  // before the next target, and the summary still tells what ran. The
  // handlers live longer where the request writes files (see runCLI).
  InterruptHandlers interruptHandlers;
  std::vector<actionResult>& results = run.results;
  results.reserve(targets.size());
  const size_t actionJobs = request.action == "check" && !dryRun ? jobs.jobs : 1;
  ActionRun(set, targets, request, actionJobs, keepOutputs, dryRun, locks, results).run();

  // A plan has no summary; silent, it names what would fail as a run would.
  if (!dryRun || silentMode)
    showSummary(results);
  if (interruptionCount() != 0) {
    run.error = "interrupted";
    return run;
  }
  const size_t failed = countFailed(run.results);
  if (failed != 0) {
    run.error = std::to_string(failed) + " of " + std::to_string(run.results.size()) +
                (dryRun ? " action(s) would fail" : " action(s) failed");
  } else if (dryRun) {
    logger.Println(std::to_string(run.results.size()) + " action(s) would run");
  }
  return run;
}

}  // namespace

RequestRun runRequest(const std::vector<std::string>& args, bool keepOutputs, bool dryRun) {
  Supervisor set;
  RequestRun run;
  Error unwritten;
  {
    ConsoleQueue console([&set] { set.step(); }, set.outputs());
    set.attachConsole(&console);
    run = runTargets(set, args, keepOutputs, dryRun);
    set.runUntil([&console] { return console.pending() == 0; });
    set.attachConsole(nullptr);
    unwritten = console.failure();
  }
  // A report that could not be written is a failure of the run, never a
  // success; its own failure, when it has one, stays what it ends with.
  if (unwritten && !run.error)
    run.error = std::move(unwritten);
  else if (unwritten)
    logger.Error(*unwritten);
  return run;
}
