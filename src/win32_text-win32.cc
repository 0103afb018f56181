#include "win32_text.h"

#include <windows.h>

#include "wtf8.h"

// wchar_t is a UTF-16 code unit on Windows.
std::wstring toWide(std::string_view text) {
  const std::u16string wide = utf16FromWtf8(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string toUtf8(std::wstring_view text) {
  return wtf8FromUtf16(std::u16string(text.begin(), text.end()));
}

std::wstring toWidePath(std::string_view path) {
  constexpr size_t kLongPath = MAX_PATH - 12;
  std::wstring wide = toWide(path);
  if (wide.size() < kLongPath)
    return wide;
  return toLongPath(path);
}

std::wstring toLongPath(std::string_view path) {
  std::wstring wide = toWide(path);
  if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0)
    return wide;
  // The prefix turns off the system's own cleaning: slashes, "." and ".."
  // must be gone, and the current folder and drive applied, beforehand.
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0)
    return wide;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size())
    return wide;
  full.resize(size);
  // A device name ("NUL", "CON") comes back in the device form.
  if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0)
    return full;
  if (full.rfind(L"\\\\", 0) == 0)
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring withoutLongPrefix(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0)
    return path.substr(4);
  return path;
}

std::string systemMessage(unsigned long code) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_MAX_WIDTH_MASK;
  wchar_t buffer[512];
  DWORD length = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  buffer, sizeof buffer / sizeof buffer[0], nullptr);
  // Systems without English messages answer in their own language.
  if (length == 0)
    length = ::FormatMessageW(flags, nullptr, code, 0, buffer, sizeof buffer / sizeof buffer[0],
                              nullptr);
  if (length == 0)
    return "winapi error #" + std::to_string(code);
  while (length > 0 && (buffer[length - 1] == L' ' || buffer[length - 1] == L'\r' ||
                        buffer[length - 1] == L'\n'))
    --length;
  return toUtf8(std::wstring_view(buffer, length));
}
