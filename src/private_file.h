#ifndef QLANE_PRIVATE_FILE_H_
#define QLANE_PRIVATE_FILE_H_

#include <string>
#include <string_view>

#include "error.h"

// Writing a file that only its owner may read, replacing any file of that
// name in one step. A platform seam: private_file-posix.cc and
// private_file-win32.cc each define writePrivateFile.

// Writes `content` to a new file beside `path`, readable and writable by the
// current user alone, flushes it to the disk and then renames it to `path`,
// replacing what was there. A reader sees the old file or the whole new one,
// never a part. On failure the new file is removed, `path` is left as it was
// and the error reads "create PATH: CAUSE", "write PATH: CAUSE" or
// "replace PATH: CAUSE", PATH being `path` as given and CAUSE the system's
// description.
Error writePrivateFile(const std::string& path, std::string_view content);

#endif  // QLANE_PRIVATE_FILE_H_
