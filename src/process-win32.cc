#include "process.h"

#include <windows.h>

#include <optional>

#include "ascii.h"
#include "disk.h"
#include "system.h"
#include "win32_handle.h"
#include "win32_launch.h"
#include "win32_text.h"

namespace {

// The longest command line cmd.exe takes, in UTF-16 units.
constexpr size_t kBatchLineLimit = 8191;

// cmd.exe would answer for a batch file that cannot be opened with a
// complaint of its own and status 9009; the system's refusal is what any
// other program gets. 0 when the file opens, or is no batch file.
DWORD batchFileRefusal(const std::string& path) {
  if (!isBatchFileName(path))
    return 0;
  Handle file(::CreateFileW(toWidePath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
  return file.valid() ? 0 : ::GetLastError();
}

// The command interpreter from the system folder, never one that happens to
// lie in the current folder or that an environment variable names.
std::wstring commandInterpreter() {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return L"";
  return std::wstring(folder, length) + L"\\cmd.exe";
}


// The entry itself, its link not followed: an app execution alias cannot be
// opened through its link at all. An alias's data says what it starts.
std::optional<ReparsePoint> reparsePoint(const std::string& path) {
  Handle entry(::CreateFileW(toWidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  FILE_ATTRIBUTE_TAG_INFO info;
  if (entry.get() == INVALID_HANDLE_VALUE ||
      !::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info) ||
      !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::nullopt;
  ReparsePoint point{info.ReparseTag, {}};
  if (point.tag == kAppExecutionAliasTag) {
    point.buffer.resize(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!::DeviceIoControl(entry.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, point.buffer.data(),
                           static_cast<DWORD>(point.buffer.size()), &got, nullptr))
      got = 0;
    point.buffer.resize(got);
  }
  return point;
}

bool isPresentFile(const std::string& path) {
  return path.find('\0') == std::string::npos &&
         isWindowsProgramFile(path, pathKind, reparsePoint);
}

}  // namespace

ProgramOrError findProgram(const std::string& program) {
  LookupSystem system;
  system.variable = environmentVariable;
  system.isProgramFile = isPresentFile;
  system.sameFile = isSameFile;
  return lookUpWindowsProgram(program, system);
}

std::string errorText(unsigned long code) {
  std::string text = asciiLower(systemMessage(code));
  if (!text.empty() && text.back() == '.')
    text.pop_back();
  return text;
}

std::optional<std::string> pathForCmd(const std::string& path) {
  if (!isBatchFileName(path) || toWide(path).size() < MAX_PATH)
    return path;
  const std::wstring prefixed = toWidePath(path);
  std::wstring shortPath(::GetShortPathNameW(prefixed.c_str(), nullptr, 0), L'\0');
  const DWORD length = ::GetShortPathNameW(prefixed.c_str(), shortPath.data(),
                                           static_cast<DWORD>(shortPath.size()));
  if (length == 0 || length >= shortPath.size())
    return std::nullopt;
  shortPath = withoutLongPrefix(shortPath.substr(0, length));
  if (shortPath.size() >= MAX_PATH)
    return std::nullopt;
  return toUtf8(shortPath);
}

std::optional<Launch> prepareLaunch(const std::string& path, const std::string& cmdPath,
                                    const std::vector<std::string>& fields) {
  if (!isBatchFileName(path))
    return Launch{toWidePath(path), toWide(windowsCommandLine(fields))};
  std::optional<std::string> line =
      batchCommandLine(cmdPath, std::vector<std::string>(fields.begin() + 1, fields.end()));
  if (!line)
    return std::nullopt;
  return Launch{commandInterpreter(), toWide(*line)};
}

ProgramOrError planLaunch(const std::vector<std::string>& fields) {
  ProgramOrError program = findProgram(fields.front());
  if (program.error)
    return program;
  const std::optional<std::string> cmdPath = pathForCmd(program.path);
  const std::optional<Launch> launch =
      prepareLaunch(program.path, cmdPath.value_or(program.path), fields);
  // A NUL byte would silently cut the command line short.
  if (holdsNul(fields) || !launch)
    return {"", startError(program.path, errorText(ERROR_INVALID_PARAMETER))};
  // cmd.exe refuses a longer line only once it has started, in words of
  // its own; the operator learns it here, before anything runs.
  if (isBatchFileName(program.path) && launch->commandLine.size() > kBatchLineLimit)
    return {"", startError(program.path, "the command line for cmd.exe is " +
                                             std::to_string(launch->commandLine.size()) +
                                             " characters long, beyond its limit of " +
                                             std::to_string(kBatchLineLimit))};
  if (DWORD refusal = batchFileRefusal(program.path))
    return {"", startError(program.path, errorText(refusal))};
  if (!cmdPath)
    return {"", startError(program.path, "the path is too long for cmd.exe and has no short name")};
  return program;
}
