#ifndef QLANE_WIN32_SECURITY_H_
#define QLANE_WIN32_SECURITY_H_

#include <string>

// Who the tool runs as on Windows, for the access lists of the files and
// folders it makes for its user alone; for the -win32 platform files only.

// The current user's security identifier in its "S-1-5-..." form; empty
// when the process token cannot be read.
std::wstring currentUserSid();

#endif  // QLANE_WIN32_SECURITY_H_
