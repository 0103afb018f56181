#include "disk.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "paths.h"
#include "win32_handle.h"
#include "win32_text.h"

namespace {

// Wide path of a UTF-8 path, long ones prefixed, or nothing when it holds a
// NUL byte, which would cut it short and name some other file.
std::optional<std::wstring> widePath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return std::nullopt;
  return toWidePath(path);
}

// A reparse point whose tag has the name-surrogate bit stands for another
// name (a symbolic link, a junction) and is never a folder of its own; any
// other directory entry is, whatever its attributes.
bool isFolderEntry(const WIN32_FIND_DATAW& entry) {
  if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  return !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
         !IsReparseTagNameSurrogate(entry.dwReserved0);
}

// Opens what the path names, links followed, for reading its status (or,
// with `access`, its content). Folders open too.
HANDLE openFollowingLinks(const std::wstring& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

FolderListing listFolder(const std::string& path) {
  FolderListing listing;
  std::optional<std::wstring> folder = widePath(path);
  if (!folder) {
    listing.error = "open " + path + ": " + systemMessage(ERROR_INVALID_NAME);
    return listing;
  }
  const bool separated = folder->back() == L'\\' || folder->back() == L'/';
  const std::wstring pattern = *folder + (separated ? L"*" : L"\\*");
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    // The root of an empty drive has not even "." and "..".
    DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND || pathKind(path) != PathKind::kFolder)
      listing.error = "open " + path + ": " + systemMessage(code);
    return listing;
  }
  for (;;) {
    std::string name = toUtf8(entry.cFileName);
    if (name != "." && name != "..")
      listing.entries.push_back({name, isFolderEntry(entry)});
    if (::FindNextFileW(search, &entry))
      continue;
    DWORD code = ::GetLastError();
    if (code != ERROR_NO_MORE_FILES) {
      listing.error = "readdir " + path + ": " + systemMessage(code);
      listing.entries.clear();
    }
    break;
  }
  ::FindClose(search);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return listing;
}

PathKind pathKind(const std::string& path) {
  std::optional<std::wstring> wide = widePath(path);
  if (!wide)
    return PathKind::kMissing;
  HANDLE file = openFollowingLinks(*wide, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE)
    return PathKind::kMissing;
  BY_HANDLE_FILE_INFORMATION status;
  const bool known = ::GetFileInformationByHandle(file, &status);
  ::CloseHandle(file);
  if (!known)
    return PathKind::kMissing;
  return (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kFolder
                                                               : PathKind::kOther;
}

std::optional<std::string> readWholeFile(const std::string& path, size_t limit) {
  std::optional<std::wstring> wide = widePath(path);
  if (!wide)
    return std::nullopt;
  HANDLE file = openFollowingLinks(*wide, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE)
    return std::nullopt;
  // Only files on disk are read: a named pipe or a device in place of a
  // settings file would otherwise hold the tool forever.
  BY_HANDLE_FILE_INFORMATION status;
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &status) ||
      (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      ((static_cast<uint64_t>(status.nFileSizeHigh) << 32) | status.nFileSizeLow) > limit) {
    ::CloseHandle(file);
    return std::nullopt;
  }
  std::optional<std::string> content;
  try {
    content.emplace();
    char buffer[65536];
    for (;;) {
      DWORD got = 0;
      // A file that grows past the limit while it is read counts as too
      // large as well.
      if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr) ||
          content->size() + got > limit) {
        content.reset();
        break;
      }
      if (got == 0)
        break;
      content->append(buffer, got);
    }
  } catch (const std::bad_alloc&) {
    content.reset();
  }
  ::CloseHandle(file);
  return content;
}

// Windows has no permission bits of this kind; the folder inherits its
// access rules from its parent.
bool makeFolder(const std::string& path, unsigned) {
  std::optional<std::wstring> wide = widePath(path);
  return wide && ::CreateDirectoryW(wide->c_str(), nullptr);
}

// Lexical work on the plain form: the result is shown to the operator and
// kept as AbsPath, so it never carries the long-path prefix.
std::optional<std::string> absolutePath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return std::nullopt;
  const std::optional<std::wstring> wide = toWide(path);
  DWORD size = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (size == 0)
    return std::nullopt;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(wide->c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size())
    return std::nullopt;
  full.resize(size);
  return cleanPath(toUtf8(full));
}

// The volume serial number and the file index tell a file apart.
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
