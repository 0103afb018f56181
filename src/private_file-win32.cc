#include "private_file.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>

#include "win32_handle.h"
#include "win32_text.h"

namespace {

std::string failure(std::string_view step, const std::string& path, DWORD code) {
  return std::string(step) + " " + path + ": " + systemMessage(code);
}

// The current user's security identifier in its "S-1-5-..." form.
std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return L"";
  Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    return L"";
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return L"";
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// A security descriptor that gives the current user full access and no one
// else any, and that takes nothing from the folder's inheritable entries.
class OwnerOnlyDescriptor {
 public:
  OwnerOnlyDescriptor() {
    const std::wstring sid = currentUserSid();
    if (sid.empty())
      return;
    const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
  }
  ~OwnerOnlyDescriptor() { ::LocalFree(descriptor_); }
  OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
  OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;

  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

struct NewFile {
  std::wstring path;
  DWORD error = ERROR_SUCCESS;
};

// Creates a file beside `path` under a name no other file has, trying the
// next name when one is taken.
NewFile createBeside(const std::wstring& path, SECURITY_ATTRIBUTES& attributes, HANDLE& file) {
  const std::wstring stem = path + L"." + std::to_wstring(::GetCurrentProcessId()) + L".";
  for (unsigned attempt = 0;; ++attempt) {
    std::wstring candidate = stem + std::to_wstring(::GetTickCount64() + attempt) + L".tmp";
    file = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
      return {candidate, ERROR_SUCCESS};
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS || attempt == 100)
      return {L"", code};
  }
}

// Writes everything, flushes it to the disk and closes the file; the error
// code of the step that failed.
DWORD fillAndClose(Handle& file, std::string_view content) {
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), content.data(), chunk, &written, nullptr))
      return ::GetLastError();
    content.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file.get()))
    return ::GetLastError();
  return file.close() ? ERROR_SUCCESS : ::GetLastError();
}

}  // namespace

Error writePrivateFile(const std::string& path, std::string_view content) {
  const std::wstring widePath = toWide(path);
  OwnerOnlyDescriptor descriptor;
  if (descriptor.get() == nullptr)
    return failure("create", path, ::GetLastError());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  HANDLE created = INVALID_HANDLE_VALUE;
  const NewFile temporary = createBeside(widePath, attributes, created);
  if (temporary.error != ERROR_SUCCESS)
    return failure("create", path, temporary.error);
  Handle file(created);
  if (DWORD code = fillAndClose(file, content)) {
    file.close();
    ::DeleteFileW(temporary.path.c_str());
    return failure("write", path, code);
  }
  // Unlike rename, this replaces a file that is already there; the new
  // file keeps its own owner-only security descriptor.
  if (!::MoveFileExW(temporary.path.c_str(), widePath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(temporary.path.c_str());
    return failure("replace", path, code);
  }
  return std::nullopt;
}
