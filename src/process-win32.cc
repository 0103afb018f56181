#include "process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "ascii.h"
#include "child_watch.h"
#include "disk.h"
#include "interrupt.h"
#include "system.h"
#include "win32_handle.h"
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
  return file.valid() ? 0 : ::GetLastError();
}

// The path without the prefix that lifts the length limit, as a program
// that knows no such prefix takes it.
std::wstring withoutLongPrefix(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0)
    return path.substr(4);
  return path;
}

// The path cmd.exe is handed for a batch file. cmd.exe cannot open a path
// of MAX_PATH characters or more, prefixed or not, so such a file goes by
// its short (8.3) name, which the file system may give. Nothing when it
// gives none short enough; any other file keeps its path.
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
// `cmdPath` is the batch file's path as cmd.exe gets it.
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

// The pipe the child writes to: a named pipe, so that the tool's end can be
// read with a time limit (overlapped), which an anonymous pipe cannot. The
// name is unique to the tool and the launch, and only this process's first
// instance of it is accepted.
DWORD createPipe(Handle& reader, Handle& writer, SECURITY_ATTRIBUTES& inheritable) {
  static std::atomic<unsigned> launches{0};
  const std::wstring name = L"\\\\.\\pipe\\qlane-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(launches++);
  *reader.out() = ::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 1 << 16, 0, nullptr);
  if (!reader.valid())
    return ::GetLastError();
  *writer.out() = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!writer.valid())
    return ::GetLastError();
  return 0;
}

// A job that holds the child and whatever it starts, so that a time limit
// or an interruption ends them all. It is never set to end its processes
// when its last handle closes: services that a start script leaves running
// must outlive the tool. A process started to leave the job may do so, as
// a daemon leaves its session on Linux.
//
// The job is a help, not a condition: a system that refuses one, or a
// child that already sits in a job that takes it in no other (packaged
// programs may), runs without, and is then ended through its console group
// and its own process alone. `job` stays empty then.
void putInJob(HANDLE process, Handle& job) {
  job = Handle(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid())
    return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                            sizeof limits);
  if (!::AssignProcessToJobObject(job.get(), process))
    job.close();
}

// Starts the child with the null device as its standard input and the writing
// end of the pipe as both output streams, in a console process group and,
// where the system allows, a job of its own. Only those two handles are
// inheritable, and only they are listed for the child, so that it holds no
// other handle of the tool's. Returns 0, or the error code of the step that
// failed. `reader` gets the reading end; the tool keeps nothing else of the
// child's, so that the pipe ends when the child and whatever inherited its
// end are done.
DWORD startChild(Launch& launch, Handle& reader, Handle& job, PROCESS_INFORMATION& child) {
  Handle writer, nullInput;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  if (DWORD failure = createPipe(reader, writer, inheritable))
    return failure;
  *nullInput.out() = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
  if (!nullInput.valid())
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
    // Started suspended, so that nothing it starts can escape the job
    // before it is in it.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    if (!::CreateProcessW(launch.application.c_str(), launch.commandLine.data(), nullptr, nullptr,
                          TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &child))
      failure = ::GetLastError();
  }
  ::DeleteProcThreadAttributeList(attributes);
  if (failure != 0)
    return failure;
  putInJob(child.hProcess, job);
  if (::ResumeThread(child.hThread) == static_cast<DWORD>(-1)) {
    // A child that cannot be resumed would hold the tool for good.
    failure = ::GetLastError();
    ::TerminateProcess(child.hProcess, 1);
  }
  return failure;
}

// A started child: the tool's end of its pipe, read overlapped, its process
// and its job, if it has one.
class WindowsChild : public WaitingChild {
 public:
  WindowsChild(Handle& reader, HANDLE process, DWORD processId, HANDLE job)
      : reader_(reader), process_(process), processId_(processId), job_(job) {
    *readDone_.out() = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~WindowsChild() override { closePipe(); }

  Wake wait(std::span<char> buffer, bool pipeOpen,
            std::optional<Clock::time_point> until) override {
    Wake wake;
    // Once its exit has been told, the child's handle stays signalled:
    // watching it again would end every wait at once, and the grace of a
    // job that outlives its child would be spent spinning.
    HANDLE awaited = nullptr;
    if (pipeOpen) {
      if (!reading_ && !startRead(buffer, wake))
        return wake;
      awaited = readDone_.get();
    } else if (!exitTold_) {
      awaited = process_;
    }
    HANDLE watched[2];
    DWORD count = 0;
    if (awaited != nullptr)
      watched[count++] = awaited;
    if (HANDLE interruption = static_cast<HANDLE>(interruptionEvent()))
      watched[count++] = interruption;
    if (count == 0) {
      ::Sleep(milliseconds(until));
      return wake;
    }
    const DWORD ready = ::WaitForMultipleObjects(count, watched, FALSE, milliseconds(until));
    if (awaited == nullptr || ready != WAIT_OBJECT_0)
      return wake;
    if (!pipeOpen) {
      exitTold_ = true;
      wake.event = Event::kExited;
      return wake;
    }
    finishRead(wake);
    return wake;
  }

  void closePipe() override {
    if (reading_) {
      DWORD got = 0;
      ::CancelIoEx(reader_.get(), &overlapped_);
      ::GetOverlappedResult(reader_.get(), &overlapped_, &got, TRUE);
      reading_ = false;
    }
    reader_.close();
  }

  // Ctrl-C and Ctrl-Break reach the child's console group as Ctrl-Break,
  // the one event a group of its own receives; a closed console or an
  // ending session leaves no time for a grace.
  void forwardInterruption(int kind) override {
    if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT)
      endGroup();
    else
      killGroup();
  }

  // When the event cannot be sent (the tool has no console, or the child
  // has one of its own) nothing in the group would hear it: waiting out a
  // grace would only keep the operator waiting.
  void endGroup() override {
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processId_))
      killGroup();
  }

  void killGroup() override {
    if (job_ == nullptr || !::TerminateJobObject(job_, 1))
      ::TerminateProcess(process_, 1);
  }

  // Without a job, or with one the system will not answer for, the child is
  // all of the group that can be watched.
  bool groupGone() override {
    if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0)
      return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (job_ == nullptr ||
        !::QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr))
      return true;
    return accounting.ActiveProcesses == 0;
  }

  Error waitForExit() override {
    DWORD code = 0;
    if (::WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process_, &code))
      return "wait: " + errorText(::GetLastError());
    return exitStatusError(code);
  }

 private:
  static DWORD milliseconds(std::optional<Clock::time_point> until) {
    if (!until)
      return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
  }

  // Starts reading into `buffer`; false when the read ended at once, with
  // `wake` saying how.
  bool startRead(std::span<char> buffer, Wake& wake) {
    overlapped_ = {};
    overlapped_.hEvent = readDone_.get();
    ::ResetEvent(readDone_.get());
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1 << 20));
    if (::ReadFile(reader_.get(), buffer.data(), wanted, nullptr, &overlapped_) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      reading_ = true;
      return true;
    }
    ended(::GetLastError(), wake);
    return false;
  }

  void finishRead(Wake& wake) {
    reading_ = false;
    DWORD got = 0;
    if (!::GetOverlappedResult(reader_.get(), &overlapped_, &got, FALSE)) {
      ended(::GetLastError(), wake);
      return;
    }
    wake.event = got == 0 ? Event::kWoken : Event::kOutput;
    wake.got = got;
  }

  void ended(DWORD code, Wake& wake) {
    if (code == ERROR_BROKEN_PIPE) {
      wake.event = Event::kPipeEnded;
    } else {
      wake.event = Event::kReadFailed;
      wake.error = "read: " + errorText(code);
    }
    reader_.close();
  }

  Handle& reader_;
  HANDLE process_;
  DWORD processId_;
  HANDLE job_;
  Handle readDone_;
  OVERLAPPED overlapped_ = {};
  bool reading_ = false;
  bool exitTold_ = false;
};

}  // namespace

ProgramOrError findProgram(const std::string& program) { return resolveProgram(program); }

Outcome launchProcess(const std::vector<std::string>& fields, long long timeLimitSeconds) {
  ProgramOrError program = resolveProgram(fields.front());
  if (program.error)
    return {"", program.error};
  const std::optional<std::string> cmdPath = pathForCmd(program.path);
  // A NUL byte would silently cut the command line short.
  std::optional<Launch> launch;
  if (!holdsNul(fields))
    launch = prepareLaunch(program.path, cmdPath.value_or(program.path), fields);
  if (!launch)
    return {"", startError(program.path, errorText(ERROR_INVALID_PARAMETER))};
  if (DWORD refusal = batchFileRefusal(program.path))
    return {"", startError(program.path, errorText(refusal))};
  if (!cmdPath)
    return {"", startError(program.path, "the path is too long for cmd.exe and has no short name")};

  Handle reader, job;
  PROCESS_INFORMATION child = {};
  const DWORD failure = startChild(*launch, reader, job, child);
  Handle process(child.hProcess);
  Handle thread(child.hThread);
  thread.close();
  if (failure != 0)
    return {"", startError(program.path, errorText(failure))};
  WindowsChild watched(reader, process.get(), child.dwProcessId, job.get());
  return superviseChild(watched, std::chrono::seconds(timeLimitSeconds));
}
