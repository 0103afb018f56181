#include "win32_text.h"

#include <windows.h>

std::wstring toWide(std::string_view text) {
  if (text.empty())
    return std::wstring();
  // Without MB_ERR_INVALID_CHARS invalid bytes turn into U+FFFD instead of
  // failing the whole conversion.
  const int size = static_cast<int>(text.size());
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string toUtf8(std::wstring_view text) {
  if (text.empty())
    return std::string();
  const int size = static_cast<int>(text.size());
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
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
