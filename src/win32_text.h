#ifndef QLANE_WIN32_TEXT_H_
#define QLANE_WIN32_TEXT_H_

#include <string>
#include <string_view>

// Text at the edge of the Windows API, for the -win32 platform files only:
// the tool keeps UTF-8 throughout and talks UTF-16 to the system.

// The UTF-16 form of UTF-8 text. A byte that is not part of valid UTF-8
// becomes U+FFFD.
std::wstring toWide(std::string_view text);

// The UTF-8 form of UTF-16 text. An unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::wstring_view text);

// The system's own description of a Windows error code (GetLastError), in
// English where the system has it, without the line break that ends it;
// "winapi error #N" when the system has none.
std::string systemMessage(unsigned long code);

#endif  // QLANE_WIN32_TEXT_H_
