#include "process.h"

#include <windows.h>

#include <optional>

#include "disk.h"
#include "system.h"
#include "win32_handle.h"
#include "win32_text.h"

namespace {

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
