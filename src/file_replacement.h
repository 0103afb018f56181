#ifndef QLANE_FILE_REPLACEMENT_H_
#define QLANE_FILE_REPLACEMENT_H_

#include <functional>
#include <string>
#include <string_view>

#include "error.h"

// Replacing a file in one step: the new content goes to a new file in the
// same folder, which then takes the file's name, so that a reader sees the
// old file or the whole new one, never a part. A platform seam:
// file_replacement-posix.cc and file_replacement-win32.cc define it.

// Who may read the new file: its owner alone (a file that may hold secrets)
// or every user (a file that a collector running as another user reads).
enum class FileAccess { kOwnerOnly, kEveryoneReads };

// Takes the new file's content in pieces. Writes are buffered, so a failure
// may show only at a later write or at the end; once one failed, or an
// interruption arrived, later writes do nothing.
class ContentSink {
 public:
  virtual void write(std::string_view bytes) = 0;
  // True once a write failed or an interruption arrived: the rest of the
  // content would be thrown away, and the filler may stop early.
  virtual bool stopped() const = 0;

 protected:
  ~ContentSink() = default;
};

// Why what stands at `path` now may not be replaced, or none when nothing
// does or a regular file the caller may replace: something that is not a
// regular file ("refusing to write PATH: it is a FIFO, not a regular file";
// a link, a folder, a device or a socket alike) and, for the superuser, a
// file of another user ("refusing to write PATH as root: it belongs to bob").
// Other failures to look are left for the writing to report.
Error checkReplaceable(const std::string& path);

// Creates a new file under a short name of its own in `path`'s folder, with
// `access`, hands it to `fill`, flushes it to the disk, checks `path` again
// as checkReplaceable does, renames the new file to `path` and flushes the
// folder, so that a crash cannot lose the new name. An interruption of the
// tool (Ctrl-C, a termination request) while the file is written stops the
// writing: the new file is removed before the interruption takes its course.
// On failure `path` is left as it was, no new file stays, and the error is
// checkReplaceable's, "create PATH: CAUSE", "write PATH: CAUSE" ("write
// PATH: interrupted" included) or "replace PATH: CAUSE", PATH being `path`
// as given and CAUSE the system's description.
Error replaceFile(const std::string& path, FileAccess access,
                  const std::function<void(ContentSink&)>& fill);

// replaceFile with the whole content at once.
Error replaceFileWith(const std::string& path, FileAccess access, std::string_view content);

#endif  // QLANE_FILE_REPLACEMENT_H_
