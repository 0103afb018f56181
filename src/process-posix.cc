#include "process.h"

#include <errno.h>

#include "ascii.h"
#include "disk.h"
#include "system.h"
#include "trust.h"

ProgramOrError findProgram(const std::string& program) {
  LookupSystem system;
  system.variable = environmentVariable;
  system.isProgramFile = isExecutableFile;
  system.refusedFolder = refusedSearchFolder;
  return lookUpPosixProgram(program, system);
}

ProgramOrError planLaunch(const std::vector<std::string>& fields) {
  ProgramOrError program = findProgram(fields.front());
  if (program.error)
    return program;
  // A NUL byte would silently cut an argument short; refuse it instead.
  if (holdsNul(fields))
    return {"", startError(program.path, asciiLower(systemErrorText(EINVAL)))};
  return program;
}
