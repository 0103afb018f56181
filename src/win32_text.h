#ifndef QLANE_WIN32_TEXT_H_
#define QLANE_WIN32_TEXT_H_

#include <string>
#include <string_view>

// Text at the edge of the Windows API, for the -win32 platform files only:
// the tool keeps UTF-8 throughout and talks UTF-16 to the system.

// The UTF-16 form of the tool's 8-bit text (see wtf8.h): the three-byte
// form of a surrogate gives that surrogate back; any other byte that is not
// part of valid UTF-8 becomes U+FFFD.
std::wstring toWide(std::string_view text);

// The tool's 8-bit form of UTF-16 text: UTF-8, with an unpaired surrogate
// kept in its three-byte form, so that toWide gives the same text back.
std::string toUtf8(std::wstring_view text);

// The wide form of a path for the file and process calls. A path of 248
// characters or more (the limit of a folder's name with its last element)
// is made absolute and given the "\\?\" prefix ("\\?\UNC\" for a share),
// so that the system takes it whole instead of refusing it; shorter paths,
// and paths that carry a prefix already, go as they are. Messages keep
// showing the path as the tool holds it.
std::wstring toWidePath(std::string_view path);

// The wide form of a path that the system takes whole whatever its length:
// absolute, with the "\\?\" prefix ("\\?\UNC\" for a share). A path that
// carries a prefix already, and a device name ("NUL" becomes "\\.\NUL"),
// keep their own form; a path the system cannot make absolute goes as it is.
std::wstring toLongPath(std::string_view path);

// The path without the prefix that lifts the length limit ("\\?\" or
// "\\?\UNC\"), as the operator writes it and as a program that knows no
// such prefix takes it.
std::wstring withoutLongPrefix(const std::wstring& path);

// The system's own description of a Windows error code (GetLastError), in
// English where the system has it, without the line break that ends it;
// "winapi error #N" when the system has none.
std::string systemMessage(unsigned long code);

#endif  // QLANE_WIN32_TEXT_H_
