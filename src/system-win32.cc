#include "system.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstring>

#include "paths.h"
#include "win32_text.h"

// The C runtime's splitter of the wide command line; the runtime's headers
// keep it to themselves.
struct RuntimeStartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* count, wchar_t*** words, wchar_t*** environment,
                              int expandWildcards, RuntimeStartupInfo* startup);

namespace {

// GetModuleFileNameW truncates silently; a full buffer means "try larger".
std::optional<std::wstring> moduleFileName() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    if (buffer.size() >= 32768)
      return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}


}  // namespace

PathOrError executablePath() {
  std::optional<std::wstring> module = moduleFileName();
  if (!module)
    return {"", "GetModuleFileName: " + systemMessage(::GetLastError())};
  const std::string modulePath = toUtf8(*module);
  // Opening the file follows every link and junction on the way; the handle
  // then knows the final path.
  HANDLE file = ::CreateFileW(toWidePath(modulePath).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return {"", "open " + modulePath + ": " + systemMessage(::GetLastError())};
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= final.size()) {
    final.resize(length);
    length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  const DWORD code = ::GetLastError();
  ::CloseHandle(file);
  if (length == 0 || length >= final.size())
    return {"", "GetFinalPathNameByHandle " + modulePath + ": " + systemMessage(code)};
  final.resize(length);
  return {toUtf8(withoutLongPrefix(final)), std::nullopt};
}

std::optional<std::string> parentExecutableName() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return std::nullopt;
  // The parent's id comes from this process's own entry; its name from the
  // entry carrying that id, walking from the first entry.
  const DWORD self = ::GetCurrentProcessId();
  std::optional<DWORD> parent;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !parent;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self)
      parent = entry.th32ParentProcessID;
  }
  std::optional<std::string> name;
  if (parent) {
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !name;
         more = ::Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == *parent)
        name = toUtf8(entry.szExeFile);
    }
  }
  ::CloseHandle(snapshot);
  return name;
}

// Error numbers on Windows come from the C runtime, whose descriptions are
// English already.
std::string systemErrorText(int number) {
  const char* text = std::strerror(number);
  if (text == nullptr || *text == '\0')
    return "errno " + std::to_string(number);
  return text;
}

void sleepSeconds(unsigned seconds) { ::Sleep(seconds * 1000); }

void turnOffErrorDialogs() {
  const UINT quiet = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
  ::SetErrorMode(::GetErrorMode() | quiet);
}

std::vector<std::string> commandLineWords(int, char**) {
  // The narrow arguments went through the code page and may have lost
  // characters; the C runtime splits the wide command line by the same
  // rules. Not CommandLineToArgvW: it would load shell32, and with it
  // user32, which keeps logoff and shutdown from the console handler.
  int count = 0;
  wchar_t** words = nullptr;
  wchar_t** environment = nullptr;
  RuntimeStartupInfo startup = {0};
  if (__wgetmainargs(&count, &words, &environment, 0, &startup) < 0 || words == nullptr)
    return {};
  std::vector<std::string> result;
  for (int i = 1; i < count; ++i)
    result.push_back(toUtf8(words[i]));
  return result;
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wideName = toWide(name);
  // An empty value and a missing variable both give 0; only the error code
  // tells them apart.
  ::SetLastError(ERROR_SUCCESS);
  DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0)
    return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                      : std::optional<std::string>("");
  std::wstring value(size, L'\0');
  size = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(size);
  return toUtf8(value);
}

void removeEnvironmentVariable(const std::string& name) {
  // Programs are started with the tool's own environment block, which this
  // changes; the C runtime's copy is not read.
  ::SetEnvironmentVariableW(toWide(name).c_str(), nullptr);
}

std::string hostName() {
  wchar_t name[256];
  DWORD length = sizeof name / sizeof name[0];
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &length))
    return "";
  return toUtf8(std::wstring_view(name, length));
}

void adoptOrphans() {}

bool adoptsOrphans() { return false; }
