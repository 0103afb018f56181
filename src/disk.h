#ifndef QLANE_DISK_H_
#define QLANE_DISK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

// The file-system operations the tool needs, one platform file apiece.

struct FolderEntry {
  std::string name;
  // True only when the listing itself marks the entry as a folder; a link
  // is never a folder, whatever it points to.
  bool isFolder = false;
};

struct FolderListing {
  // In ascending byte order of the names, without "." and "..".
  std::vector<FolderEntry> entries;
  // "open PATH: CAUSE" or "readdir PATH: CAUSE"; the entries are empty then.
  Error error;
};

FolderListing listFolder(const std::string& path);

enum class PathKind { kMissing, kFolder, kOther };

// The kind of what `path` names, links followed. Anything that prevents
// reading the status reads as missing.
PathKind pathKind(const std::string& path);

// True when `path` (links followed) is a regular file with an execute
// permission bit.
bool isExecutableFile(const std::string& path);

// True when both paths lead to one existing file or folder, links followed;
// false when either cannot be looked at.
bool isSameFile(const std::string& first, const std::string& second);

// The whole content of a regular file (links followed), or nothing when it
// cannot be read, is something else, such as a FIFO or a device, holds more
// than `limit` bytes, or does not fit in memory.
std::optional<std::string> readWholeFile(const std::string& path, size_t limit = SIZE_MAX);

// Creates one folder with the given permission bits; false on failure.
bool makeFolder(const std::string& path, unsigned permissions);

// The path made absolute against the current folder and cleaned.
std::optional<std::string> absolutePath(const std::string& path);

#endif  // QLANE_DISK_H_
