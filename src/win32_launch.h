#ifndef QLANE_WIN32_LAUNCH_H_
#define QLANE_WIN32_LAUNCH_H_

#include <optional>
#include <string>
#include <vector>

// How a program is handed to the system on Windows, for the -win32 platform
// files only: planLaunch (process-win32.cc) settles it before anything runs,
// and the set's launch (supervisor-win32.cc) starts what it settled.

// The system's message for an error code, lower case and without a full
// stop, as the tool words its messages.
std::string errorText(unsigned long code);

// The path cmd.exe is handed for a batch file. cmd.exe cannot open a path
// of MAX_PATH characters or more, prefixed or not, so such a file goes by
// its short (8.3) name, which the file system may give. Nothing when it
// gives none short enough; any other file keeps its path.
std::optional<std::string> pathForCmd(const std::string& path);

// What the system is asked to start: the file, and the command line the
// child reads its arguments from.
struct Launch {
  std::wstring application;
  std::wstring commandLine;
};

// Batch files are run by cmd.exe, which reads their arguments by rules of
// its own; started directly, the system would hand them over unguarded.
// `cmdPath` is the batch file's path as cmd.exe gets it. Nothing when the
// fields cannot be passed to cmd.exe.
std::optional<Launch> prepareLaunch(const std::string& path, const std::string& cmdPath,
                                    const std::vector<std::string>& fields);

#endif  // QLANE_WIN32_LAUNCH_H_
