#define _CRT_RAND_S
#include "output_store.h"

#include <windows.h>

#include <stdlib.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "win32_handle.h"

namespace {

// ReadFile and WriteFile take at most this much at once.
constexpr size_t kMostAtOnce = 1 << 30;

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

class Win32SpillFile : public SpillFile {
 public:
  explicit Win32SpillFile(Handle file) : file_(std::move(file)) {}

  bool write(uint64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      OVERLAPPED overlapped = at(offset);
      DWORD written = 0;
      const DWORD length = static_cast<DWORD>(std::min(bytes.size(), kMostAtOnce));
      if (!::WriteFile(file_.get(), bytes.data(), length, &written, &overlapped) || written == 0)
        return false;
      bytes.remove_prefix(written);
      offset += written;
    }
    return true;
  }

  bool read(uint64_t offset, char* buffer, size_t length) override {
    while (length > 0) {
      OVERLAPPED overlapped = at(offset);
      DWORD got = 0;
      const DWORD wanted = static_cast<DWORD>(std::min(length, kMostAtOnce));
      if (!::ReadFile(file_.get(), buffer, wanted, &got, &overlapped) || got == 0)
        return false;
      buffer += got;
      length -= got;
      offset += got;
    }
    return true;
  }

  // The blocks stay the file's until it is closed, which costs disk space
  // only.
  void release(uint64_t, uint64_t) override {}

 private:
  Handle file_;
};

}  // namespace

// Windows has no unnamed files: the file gets a random name in the user's
// temporary folder, is made only if no such entry exists, is shared with no
// one, and is deleted by the system when its handle closes, the tool's end
// included.
std::unique_ptr<SpillFile> openSpillFile() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH)
    return nullptr;
  for (int attempt = 0; attempt < 4; ++attempt) {
    unsigned int random[2];
    if (rand_s(&random[0]) != 0 || rand_s(&random[1]) != 0)
      return nullptr;
    wchar_t name[40];
    std::swprintf(name, 40, L"qlane-%08x%08x.tmp", random[0], random[1]);
    Handle file(::CreateFileW((std::wstring(folder, length) + name).c_str(),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (file.valid())
      return std::make_unique<Win32SpillFile>(std::move(file));
    if (::GetLastError() != ERROR_FILE_EXISTS)
      return nullptr;
  }
  return nullptr;
}
