#ifndef QLANE_SYSTEM_H_
#define QLANE_SYSTEM_H_

#include <optional>
#include <string>
#include <vector>

#include "error.h"

// What the tool asks of the operating system about itself.

struct PathOrError {
  std::string path;
  Error error;
};

// The running executable's path with every symbolic link resolved.
PathOrError executablePath();

// The file name of the parent process's executable, when it can be found.
std::optional<std::string> parentExecutableName();

// The system's description of an error number, in English whatever the
// locale ("No such file or directory"); "errno N" for a number the system
// does not know.
std::string systemErrorText(int number);

// The value of the environment variable `name`: nothing when it is not set,
// the empty text when it is set to nothing. On Windows the value is read
// from the wide environment and given as UTF-8.
std::optional<std::string> environmentVariable(const std::string& name);

// Removes the variable `name` from the tool's environment, and so from the
// environment of every program it starts afterwards; nothing when it is not
// set.
void removeEnvironmentVariable(const std::string& name);

// The machine's host name as the system gives it (on Windows its DNS host
// name); empty when it cannot be read.
std::string hostName();

// Windows: the system shows no dialog for this process or any program it
// starts (they inherit the mode) when a DLL is missing, a drive is not
// ready or a program crashes; the call fails, or the program ends, at once.
// Nobody may be there to answer a dialog, and a check would wait on it.
// Nothing elsewhere.
void turnOffErrorDialogs();

// Blocks the calling thread for whole seconds.
void sleepSeconds(unsigned seconds);

// The words of the command line after the program's name, as UTF-8. On
// Windows they are read from the wide command line, so characters outside
// the code page survive; `argc` and `argv` serve elsewhere.
std::vector<std::string> commandLineWords(int argc, char** argv);

// Makes the tool the parent of the processes its children leave without
// one (Linux's child subreaper), so that the tool reaps them itself rather
// than wait for an init that may be slow to. Nothing on Windows, whose jobs
// keep track of a group's processes without their parents.
void adoptOrphans();

// Whether orphans come to the tool: it asked for them (adoptOrphans) or it
// is the first process of its PID namespace.
bool adoptsOrphans();

#endif  // QLANE_SYSTEM_H_
