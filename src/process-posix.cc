#include "process.h"

#include <optional>

#include "disk.h"
#include "supervisor.h"
#include "system.h"
#include "trust.h"

ProgramOrError findProgram(const std::string& program) {
  LookupSystem system;
  system.variable = environmentVariable;
  system.isProgramFile = isExecutableFile;
  system.refusedFolder = refusedSearchFolder;
  return lookUpPosixProgram(program, system);
}

// One child is the tool's one set with a single member.
Outcome launchProcess(const std::vector<std::string>& fields, long long timeLimitSeconds) {
  std::optional<Outcome> ended;
  Supervisor& set = Supervisor::instance();
  set.launch(fields, std::chrono::seconds(timeLimitSeconds),
             [&ended](Outcome outcome) { ended = std::move(outcome); });
  set.runUntil([&ended] { return ended.has_value(); });
  return std::move(*ended);
}
