#ifndef QLANE_PROCESS_H_
#define QLANE_PROCESS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk.h"
#include "error.h"

// Finding and vetting the programs the tool starts. A platform seam:
// process-posix.cc and process-win32.cc each define findProgram and
// planLaunch; the program lookup rules and the wording live in process.cc.
// The set of running work (supervisor.h) starts the children.
//
// (The header takes in no more of the standard library than it needs: on
// Windows the system's own <process.h> is found here too.)

// True when a field holds a NUL byte, which would silently cut an argument
// or a command line short.
bool holdsNul(const std::vector<std::string>& fields);

// What program lookup asks of the system. Each launcher hands in the real
// queries; tests may hand in their own.
struct LookupSystem {
  // The value of an environment variable; nothing when it is not set, the
  // empty text when it is set to nothing.
  std::function<std::optional<std::string>(const std::string& name)> variable;
  // Whether `path` names a file the lookup may pick: on POSIX a regular file
  // with an execute bit, on Windows anything present that is not a folder.
  std::function<bool(const std::string& path)> isProgramFile;
  // Whether two paths name the very same file. Only the Windows rules ask.
  std::function<bool(const std::string& first, const std::string& second)> sameFile;
  // Why a PATH folder must not give a program (see trust.h), or nothing;
  // POSIX lookup skips such folders. May be left empty: no folder is
  // refused then.
  std::function<std::optional<std::string>(const std::string& folder)> refusedFolder;
};

// The file a program field leads to, or why there is none:
// "exec: \"FIELD\": REASON", the field quoted as the tool quotes everywhere.
struct ProgramOrError {
  std::string path;
  Error error;
};

// The file the program field `program` leads to by this system's lookup
// rules, or why there is none.
ProgramOrError findProgram(const std::string& program);

// Everything a launch settles before it creates the process, without
// creating it: the program `fields[0]` leads to, or the error the launch
// would end with (a program not found or refused, a field it cannot pass).
// Each platform's launcher (SupervisorSystem::start) begins with it, so
// that a dry run finds what a run would; any further check made before the
// process is created belongs here. `fields` must not be empty.
ProgramOrError planLaunch(const std::vector<std::string>& fields);

// POSIX rules: a field holding "/" is taken as given. Any other is looked up
// in the PATH entries in order, an empty entry meaning the current folder,
// and the first hit wins; a hit through a relative entry is refused with
// "cannot run executable found relative to current directory". A hit in a
// folder that `refusedFolder` refuses is passed over. No hit, or an empty
// field, gives "executable file not found in $PATH", followed by
// " (skipped FOLDER: REASON; skipped ...)" when folders were passed over.
ProgramOrError lookUpPosixProgram(const std::string& program, const LookupSystem& system);

// Windows rules. The extensions come from PATHEXT (see
// `programExtensions`); a path qualifies when it has an extension and is a
// program file, or else when the path with the first possible listed
// extension appended is one.
// - A field that is its own last element (no "\", "/" or ":") is looked
//   for in the current folder, unless NoDefaultCurrentDirectoryInExePath is
//   set at all, then in each non-empty PATH entry. A hit in the current
//   folder is refused unless the first PATH hit is the same file, and then
//   the PATH hit is used; a first PATH hit through a relative entry is
//   refused too. Refusals read "cannot run executable found relative to
//   current directory", no hit "executable file not found in %PATH%".
// - Any other field is taken as given when its extension is listed (case
//   ignored), and must qualify otherwise, failing with the same "not found"
//   reason.
ProgramOrError lookUpWindowsProgram(const std::string& program, const LookupSystem& system);

// The extensions a Windows program name may lack, from PATHEXT's value:
// lower-cased, split at ";", empty entries dropped, "." put in front where
// missing. Unset or empty gives ".com", ".exe", ".bat", ".cmd".
std::vector<std::string> programExtensions(const std::optional<std::string>& pathext);

// "fork/exec PATH: MESSAGE", for a program the system refused to start.
// The system's messages may hold inserts ("%1 is not a valid Win32
// application"): each "%1" to "%99", with any "!format!" after it, is
// replaced by PATH.
std::string startError(std::string_view path, std::string_view message);

// Whether Windows runs the file through cmd.exe: its name, as Windows opens
// it (without the dots and blanks that end it), ends in ".bat" or ".cmd",
// letter case ignored.
bool isBatchFileName(std::string_view path);

// The reparse tag of an app execution alias, such as the python.exe and
// winget.exe that Store installs put in %LOCALAPPDATA%\Microsoft\WindowsApps.
inline constexpr unsigned long kAppExecutionAliasTag = 0x8000001B;

// What Windows program lookup learns of an entry that is a reparse point,
// its link not followed.
struct ReparsePoint {
  unsigned long tag = 0;
  // The system's reparse buffer for the entry, as it gives it: the tag and
  // the data's length (little-endian, 4 and 2 bytes), 2 reserved bytes, then
  // the data. Read for app execution aliases alone; empty when it was not
  // or could not be read.
  std::string buffer;
};

// Whether a reparse buffer is the App Installer's Python redirector, the
// python.exe alias that a stock Windows puts in WindowsApps and that only
// offers to install Python from the Store. Its data, after the version
// (4 bytes, 3 here), holds NUL-terminated UTF-16 texts: the package, the
// application's user model id and the target path. The stub names the
// package "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe" and, as its
// application or its target file, the Python redirector; the package's other
// aliases (winget) are programs. A buffer that is short, of another tag or
// version, or whose texts are not all there is no stub: passing over an
// alias on a guess could hide the very program the operator installed.
bool isPythonInstallerStub(std::string_view buffer);

// Whether Windows program lookup may pick a file: a present file that is no
// folder, or, when its status cannot be read through the link, an app
// execution alias, which the system refuses to open but starts as a
// program, unless it is the Python installer stub. `kind` follows links
// (see `pathKind`); `reparsePoint` reads the entry itself (nothing when it
// is no reparse point or cannot be read) and is asked only when `kind`
// gives kMissing.
bool isWindowsProgramFile(
    const std::string& path, const std::function<PathKind(const std::string&)>& kind,
    const std::function<std::optional<ReparsePoint>(const std::string&)>& reparsePoint);

// Nothing for exit code 0; "exit status N" below 65536 and
// "exit status 0xHEX" (lower case) from there on.
Error exitStatusError(unsigned long code);

// The Windows command line that gives `fields` back, one argument each,
// when the child splits it the standard way (CommandLineToArgvW or the C
// runtime): a field is quoted when it is empty or holds a blank, a tab or a
// double quote; inside quotes, backslashes are doubled before a double
// quote and at the end, and each double quote gets a backslash.
std::string windowsCommandLine(const std::vector<std::string>& fields);

// The command line, after "cmd.exe", that runs the batch file `script`
// with `arguments` through cmd.exe so that each argument stays one argument
// of the batch file (read back whole by "%~1") and nothing in it is taken as
// a command, a redirection or a variable. Nothing when an argument holds a
// carriage return or line feed, which cmd.exe would take as the line's end.
std::optional<std::string> batchCommandLine(std::string_view script,
                                            const std::vector<std::string>& arguments);

#endif  // QLANE_PROCESS_H_
