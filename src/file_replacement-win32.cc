#include "file_replacement.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "win32_handle.h"
#include "win32_security.h"
#include "win32_text.h"

// Declared by newer headers only; the values are the system's.
#ifndef FILE_RENAME_FLAG_REPLACE_IF_EXISTS
#define FILE_RENAME_FLAG_REPLACE_IF_EXISTS 0x00000001
#endif
#ifndef FILE_RENAME_FLAG_POSIX_SEMANTICS
#define FILE_RENAME_FLAG_POSIX_SEMANTICS 0x00000002
#endif

namespace {

// The information class of a rename with flags (Windows 10 1709 and later),
// declared by the headers only for builds that target those systems alone.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

constexpr DWORD kBufferSize = 64 << 10;
// How long a replacement waits for a file that another program holds open
// for a moment (an antivirus scan, the indexer, a reader without delete
// sharing).
constexpr DWORD kRetryMilliseconds = 2000;

std::string failure(std::string_view step, const std::string& path, DWORD code) {
  return std::string(step) + " " + path + ": " + systemMessage(code);
}

// A security descriptor that takes nothing from the folder's inheritable
// entries: full access for the current user, SYSTEM and the Administrators
// (as root may read any user's file), and with kEveryoneReads reading for
// every user.
class NewFileDescriptor {
 public:
  explicit NewFileDescriptor(FileAccess access) {
    const std::wstring sid = currentUserSid();
    if (sid.empty())
      return;
    std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")(A;;FA;;;SY)(A;;FA;;;BA)";
    if (access == FileAccess::kEveryoneReads)
      sddl += L"(A;;FR;;;WD)";
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
  }
  ~NewFileDescriptor() { ::LocalFree(descriptor_); }
  NewFileDescriptor(const NewFileDescriptor&) = delete;
  NewFileDescriptor& operator=(const NewFileDescriptor&) = delete;

  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Ctrl-C, Ctrl-Break or a closed console while a new file is written: the
// handler tells the writer, waits until it has removed its file, and passes
// the event on to the next handler, the system's own ending the tool.
volatile LONG interruptedWhileWriting = 0;
HANDLE removedEvent = nullptr;

BOOL WINAPI onControlWhileWriting(DWORD) {
  ::InterlockedExchange(&interruptedWhileWriting, 1);
  ::WaitForSingleObject(removedEvent, 5000);
  return FALSE;
}

class WatchedInterruptions {
 public:
  WatchedInterruptions() {
    if (removedEvent == nullptr)
      removedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::ResetEvent(removedEvent);
    ::InterlockedExchange(&interruptedWhileWriting, 0);
    ::SetConsoleCtrlHandler(onControlWhileWriting, TRUE);
  }
  ~WatchedInterruptions() {
    ::SetConsoleCtrlHandler(onControlWhileWriting, FALSE);
    ::SetEvent(removedEvent);
  }
  WatchedInterruptions(const WatchedInterruptions&) = delete;
  WatchedInterruptions& operator=(const WatchedInterruptions&) = delete;

  bool pending() const { return interruptedWhileWriting != 0; }
};

// The path of the folder that holds `path`, with its separator.
std::string folderOf(const std::string& path) {
  const size_t separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? "" : path.substr(0, separator + 1);
}

// A name no one is likely to have chosen, short enough that any folder can
// hold it whatever the length of the final name.
std::string temporaryName(unsigned attempt) {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz234567";
  ULONGLONG bits = ::GetTickCount64() * 0x9E3779B97F4A7C15ULL ^
                   (static_cast<ULONGLONG>(::GetCurrentProcessId()) << 32) ^ attempt;
  LARGE_INTEGER counter;
  if (::QueryPerformanceCounter(&counter))
    bits ^= static_cast<ULONGLONG>(counter.QuadPart) * 0xBF58476D1CE4E5B9ULL;
  std::string name = ".qlane-";
  for (int i = 0; i < 12; ++i, bits >>= 5)
    name += kDigits[bits & 31];
  return name;
}

// Whether another program's brief hold on a file may be what failed.
bool mayPass(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION;
}

// Calls `attempt` (a Windows error code, 0 on success) until it succeeds, it
// fails for a lasting reason or kRetryMilliseconds have gone, waiting a
// little longer each time.
template <typename Attempt>
DWORD retriedWhileHeld(Attempt attempt) {
  const ULONGLONG deadline = ::GetTickCount64() + kRetryMilliseconds;
  DWORD pause = 10;
  for (;;) {
    const DWORD code = attempt();
    if (code == ERROR_SUCCESS || !mayPass(code) || ::GetTickCount64() >= deadline)
      return code;
    ::Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 250);
  }
}

// The new file: written through a buffer and removed when it goes, unless
// it took the final name.
class NewFile : public ContentSink {
 public:
  explicit NewFile(const WatchedInterruptions& interruptions) : interruptions_(interruptions) {}
  ~NewFile() {
    file_.close();
    if (!path_.empty())
      ::DeleteFileW(path_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // A Windows error code, 0 on success.
  DWORD create(const std::string& folder, FileAccess access) {
    NewFileDescriptor descriptor(access);
    if (descriptor.get() == nullptr)
      return ::GetLastError();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      std::wstring candidate = toLongPath(folder + temporaryName(attempt));
      // Delete access lets the file be renamed through this handle.
      HANDLE created = ::CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, 0, &attributes,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (created != INVALID_HANDLE_VALUE) {
        file_ = Handle(created);
        path_ = std::move(candidate);
        return ERROR_SUCCESS;
      }
      if (::GetLastError() != ERROR_FILE_EXISTS)
        return ::GetLastError();
    }
    return ERROR_FILE_EXISTS;
  }

  void write(std::string_view bytes) override {
    while (!bytes.empty() && !stopped()) {
      const size_t taken = std::min<size_t>(bytes.size(), kBufferSize - buffer_.size());
      buffer_.append(bytes.substr(0, taken));
      bytes.remove_prefix(taken);
      if (buffer_.size() == kBufferSize)
        flush();
    }
  }

  bool stopped() const override { return error_ != ERROR_SUCCESS || interrupted_; }

  // Writes what is buffered and flushes the file to the disk; a Windows
  // error code, ERROR_OPERATION_ABORTED after an interruption.
  DWORD finish() {
    if (!stopped())
      flush();
    if (!stopped() && !::FlushFileBuffers(file_.get()))
      error_ = ::GetLastError();
    return interrupted_ ? ERROR_OPERATION_ABORTED : error_;
  }

  // Gives the new file the name `target`, replacing the file there; it is
  // no longer removed.
  DWORD rename(const std::wstring& target) {
    DWORD code = retriedWhileHeld([&] { return renameByHandle(target); });
    if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
        code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED) {
      // Systems before Windows 10 1709, and file systems without the newer
      // call: replace by name, once the file is closed.
      if (!file_.close())
        return ::GetLastError();
      code = retriedWhileHeld([&] {
        return ::MoveFileExW(path_.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? ERROR_SUCCESS
                   : ::GetLastError();
      });
    }
    if (code == ERROR_SUCCESS)
      path_.clear();
    return code;
  }

 private:
  // The replacement that lets a reader holding the old file with delete
  // sharing keep it open: the old file leaves the folder at once.
  DWORD renameByHandle(const std::wstring& target) {
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    const DWORD flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    // Older headers declare the flags' place as a BOOLEAN; it is a DWORD.
    std::memcpy(info, &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.data(), nameBytes);
    if (::SetFileInformationByHandle(file_.get(), kFileRenameInfoEx, info,
                                     static_cast<DWORD>(buffer.size())))
      return ERROR_SUCCESS;
    return ::GetLastError();
  }

  void flush() {
    interrupted_ = interruptions_.pending();
    std::string_view rest = buffer_;
    while (!rest.empty() && !interrupted_) {
      DWORD written = 0;
      if (!::WriteFile(file_.get(), rest.data(), static_cast<DWORD>(rest.size()), &written,
                       nullptr)) {
        error_ = ::GetLastError();
        return;
      }
      rest.remove_prefix(written);
    }
    buffer_.clear();
  }

  const WatchedInterruptions& interruptions_;
  Handle file_;
  std::wstring path_;
  std::string buffer_;
  DWORD error_ = ERROR_SUCCESS;
  bool interrupted_ = false;
};

}  // namespace

Error checkReplaceable(const std::string& path) {
  // Opened without following a link, and without access to its content, so
  // that a device or a pipe is neither waited on nor disturbed.
  Handle file(::CreateFileW(toLongPath(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
  if (!file.valid())
    return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  const char* kind = nullptr;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK)
    kind = "a device";
  else if (!::GetFileInformationByHandle(file.get(), &information))
    return std::nullopt;
  else if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    kind = "a link";
  else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    kind = "a folder";
  if (kind == nullptr)
    return std::nullopt;
  return "refusing to write " + path + ": it is " + kind + ", not a regular file";
}

Error replaceFile(const std::string& path, FileAccess access,
                  const std::function<void(ContentSink&)>& fill) {
  WatchedInterruptions interruptions;
  NewFile file(interruptions);
  if (DWORD code = file.create(folderOf(path), access))
    return failure("create", path, code);
  fill(file);
  if (DWORD code = file.finish())
    return code == ERROR_OPERATION_ABORTED ? "write " + path + ": interrupted"
                                           : failure("write", path, code);
  if (Error refused = checkReplaceable(path))
    return refused;
  if (DWORD code = file.rename(toLongPath(path)))
    return failure("replace", path, code);
  return std::nullopt;
}
