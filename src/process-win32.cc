#include "process.h"

#include <windows.h>

#include <memory>
#include <new>

#include "ascii.h"
#include "disk.h"
#include "system.h"
#include "win32_text.h"

namespace {

// The tool's messages are lower case and end without a full stop, whatever
// the system's own wording.
std::string errorText(DWORD code) {
  std::string text = asciiLower(systemMessage(code));
  if (!text.empty() && text.back() == '.')
    text.pop_back();
  return text;
}

// Owns a handle and closes it when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE)
      ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// The tag of the entry itself, its link not followed: an app execution
// alias cannot be opened through its link at all.
std::optional<unsigned long> reparseTag(const std::string& path) {
  Handle entry(::CreateFileW(toWidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  FILE_ATTRIBUTE_TAG_INFO info;
  if (entry.get() == INVALID_HANDLE_VALUE ||
      !::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info) ||
      !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::nullopt;
  return info.ReparseTag;
}

bool isPresentFile(const std::string& path) {
  return path.find('\0') == std::string::npos &&
         isWindowsProgramFile(path, pathKind, reparseTag);
}

// Two paths name one file when the volume serial number and the file index
// agree; links are followed, as starting the program would.
bool isSameFile(const std::string& first, const std::string& second) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* paths[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    Handle file(::CreateFileW(toWidePath(*paths[i]).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file.get(), &info[i]))
      return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

ProgramOrError resolveProgram(const std::string& program) {
  LookupSystem system;
  system.variable = environmentVariable;
  system.isProgramFile = isPresentFile;
  system.sameFile = isSameFile;
  return lookUpWindowsProgram(program, system);
}

// cmd.exe would answer for a batch file that cannot be opened with a
// complaint of its own and status 9009; the system's refusal is what any
// other program gets. 0 when the file opens, or is no batch file.
DWORD batchFileRefusal(const std::string& path) {
  if (!isBatchFileName(path))
    return 0;
  Handle file(::CreateFileW(toWidePath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
  return file.get() == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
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

// What the system is asked to start: the file, and the command line the
// child reads its arguments from.
struct Launch {
  std::wstring application;
  std::wstring commandLine;
};

// Batch files are run by cmd.exe, which reads their arguments by rules of
// its own; started directly, the system would hand them over unguarded.
std::optional<Launch> prepareLaunch(const std::string& path,
                                    const std::vector<std::string>& fields) {
  if (!isBatchFileName(path))
    return Launch{toWidePath(path), toWide(windowsCommandLine(fields))};
  std::optional<std::string> line =
      batchCommandLine(path, std::vector<std::string>(fields.begin() + 1, fields.end()));
  if (!line)
    return std::nullopt;
  return Launch{commandInterpreter(), toWide(*line)};
}

// Starts the child with the null device as its standard input and the writing
// end of a new pipe as both output streams. Only those two handles are
// inheritable, and only they are listed for the child, so that it holds no
// other handle of the tool's. Returns 0, or the error code of the step that
// failed. `reader` gets the reading end; the tool keeps nothing else of
// the child's, so that the pipe ends when the child and whatever inherited
// its end are done.
DWORD startChild(Launch& launch, Handle& reader, PROCESS_INFORMATION& child) {
  Handle writer, nullInput;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  if (!::CreatePipe(reader.out(), writer.out(), &inheritable, 0) ||
      !::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0))
    return ::GetLastError();
  *nullInput.out() = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
  if (nullInput.get() == INVALID_HANDLE_VALUE)
    return ::GetLastError();

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::unique_ptr<char[]> space(new char[size]);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(space.get());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
    return ::GetLastError();
  HANDLE inherited[2] = {nullInput.get(), writer.get()};
  DWORD failure = 0;
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    failure = ::GetLastError();
  } else {
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullInput.get();
    startup.StartupInfo.hStdOutput = writer.get();
    startup.StartupInfo.hStdError = writer.get();
    startup.lpAttributeList = attributes;
    if (!::CreateProcessW(launch.application.c_str(), launch.commandLine.data(), nullptr, nullptr,
                          TRUE, CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                          nullptr, &startup.StartupInfo, &child))
      failure = ::GetLastError();
  }
  ::DeleteProcThreadAttributeList(attributes);
  return failure;
}

// Reads the pipe until every writer has closed it; an output that does not
// fit in memory is dropped whole.
Outcome readToEnd(HANDLE pipe) {
  constexpr DWORD kChunk = 1 << 16;
  Outcome capture;
  try {
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(pipe, buffer.get(), kChunk, &got, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_BROKEN_PIPE)
          capture.error = "read: " + errorText(code);
        return capture;
      }
      capture.output.append(buffer.get(), got);
    }
  } catch (const std::bad_alloc&) {
    std::string().swap(capture.output);
    capture.error = "out of memory";
    return capture;
  }
}

bool holdsNul(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    if (field.find('\0') != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

Outcome launchProcess(const std::vector<std::string>& fields) {
  ProgramOrError program = resolveProgram(fields.front());
  if (program.error)
    return {"", program.error};
  // A NUL byte would silently cut the command line short.
  std::optional<Launch> launch;
  if (!holdsNul(fields))
    launch = prepareLaunch(program.path, fields);
  if (!launch)
    return {"", startError(program.path, errorText(ERROR_INVALID_PARAMETER))};
  if (DWORD refusal = batchFileRefusal(program.path))
    return {"", startError(program.path, errorText(refusal))};

  Handle reader;
  PROCESS_INFORMATION child = {};
  if (DWORD failure = startChild(*launch, reader, child))
    return {"", startError(program.path, errorText(failure))};
  Handle process(child.hProcess);
  Handle thread(child.hThread);
  thread.reset();

  Outcome outcome = readToEnd(reader.get());
  // The read end goes before the wait: a child still writing then fails
  // instead of blocking the tool for good.
  reader.reset();
  DWORD code = 0;
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.get(), &code)) {
    if (!outcome.error)
      outcome.error = "wait: " + errorText(::GetLastError());
    return outcome;
  }
  if (!outcome.error)
    outcome.error = exitStatusError(code);
  return outcome;
}
