#include "lock.h"

#include <windows.h>

#include <sddl.h>

#include <cstdlib>
#include <vector>

#include "paths.h"
#include "system.h"
#include "win32_handle.h"
#include "win32_security.h"
#include "win32_text.h"

namespace {

// LockFileEx locks are mandatory for reading and writing, so the lock is
// taken on a byte far past anything written, and the holder's process id
// stays readable at the start of the file.
constexpr DWORD kLockOffsetHigh = 0x40000000;
constexpr DWORD kHolderSize = 20;

std::string failure(std::string_view step, const std::string& path, DWORD code) {
  return std::string(step) + " " + path + ": " + systemMessage(code);
}

// Creates `folder` with an access list of its own, inherited by the lock
// files: full access for the user, SYSTEM and the Administrators, nothing
// for anyone else.
bool createPrivateFolder(const std::string& folder) {
  const std::wstring sid = currentUserSid();
  if (sid.empty()) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const std::wstring sddl =
      L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  const BOOL created = ::CreateDirectoryW(toLongPath(folder).c_str(), &attributes);
  const DWORD code = ::GetLastError();
  ::LocalFree(descriptor);
  ::SetLastError(code);
  return created || code == ERROR_ALREADY_EXISTS;
}

// The folder's own path with its links and junctions resolved, in one
// letter case, since Windows names one folder in many ways.
std::optional<std::string> realPath(const std::string& folder) {
  Handle opened(::CreateFileW(toLongPath(folder).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.valid())
    return std::nullopt;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        opened.get(), path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (length == 0)
      return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length);
  }
  ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  return toUtf8(path);
}

OVERLAPPED lockPlace() {
  OVERLAPPED place = {};
  place.OffsetHigh = kLockOffsetHigh;
  return place;
}

long long readHolder(HANDLE file) {
  char text[kHolderSize + 1] = {};
  DWORD got = 0;
  OVERLAPPED start = {};
  if (!::ReadFile(file, text, kHolderSize, &got, &start))
    return 0;
  return std::atoll(text);
}

void writeHolder(HANDLE file) {
  std::string text = std::to_string(::GetCurrentProcessId());
  text.resize(kHolderSize, ' ');
  text.back() = '\n';
  DWORD written = 0;
  OVERLAPPED start = {};
  ::WriteFile(file, text.data(), kHolderSize, &written, &start);
}

}  // namespace

ModuleLock::~ModuleLock() {
  if (held())
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

LockFolderOrError prepareLockFolder() {
  std::string folder = environmentVariable(kLockFolderVariable).value_or("");
  if (folder.empty()) {
    const std::string local = environmentVariable("LOCALAPPDATA").value_or("");
    if (local.empty())
      return {"", "no folder for the locks: LOCALAPPDATA is not set (or set " +
                      std::string(kLockFolderVariable) + ")"};
    const std::string tool = joinPath({local, "qlane"});
    if (!createPrivateFolder(tool))
      return {"", failure("create", tool, ::GetLastError())};
    folder = joinPath({tool, "locks"});
  }
  if (!createPrivateFolder(folder))
    return {"", failure("create", folder, ::GetLastError())};
  return {folder, std::nullopt};
}

LockTry tryModuleLock(const std::string& lockFolder, const std::string& moduleFolder) {
  LockTry attempt;
  const std::optional<std::string> real = realPath(moduleFolder);
  if (!real) {
    attempt.error = failure("lock", moduleFolder, ::GetLastError());
    return attempt;
  }
  const std::string path = joinPath({lockFolder, lockFileName(*real)});
  // Not inherited: a script the tool starts must not keep the lock.
  const HANDLE file = ::CreateFileW(toLongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    attempt.error = failure("lock", path, ::GetLastError());
    return attempt;
  }
  ModuleLock opened(reinterpret_cast<std::intptr_t>(file));
  OVERLAPPED place = lockPlace();
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
    writeHolder(file);
    attempt.lock = std::move(opened);
    return attempt;
  }
  const DWORD code = ::GetLastError();
  if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
    attempt.error = failure("lock", path, code);
    return attempt;
  }
  attempt.busy = true;
  attempt.holder = readHolder(file);
  return attempt;
}
