#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ascii.h"
#include "disk.h"
#include "system.h"
#include "trust.h"

namespace {

// The system's description of an error number, in the lower case that the
// tool's other messages use.
std::string errorText(int number) { return asciiLower(systemErrorText(number)); }

// What the exec of `path` would fail with before the program starts, as the
// system reports it, or 0: a path that leads nowhere, a program without an
// execute bit for the tool's user, something other than a regular file. A
// program given with a "/" is taken as it stands, so only the exec would
// find these, and a plan must find them too.
int execRefusal(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0)
    return errno;
  struct stat status;
  if (::stat(path.c_str(), &status) != 0)
    return errno;
  return S_ISREG(status.st_mode) ? 0 : EACCES;
}

}  // namespace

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
    return {"", startError(program.path, errorText(EINVAL))};
  if (int refused = execRefusal(program.path))
    return {"", startError(program.path, errorText(refused))};
  // As root the program file itself must be as safe as the script: judged
  // here, the last look before the start, and by a plan alike.
  if (Error refused = refusedProgram(program.path))
    return {"", std::move(refused)};
  return program;
}
