#ifndef QLANE_PATHS_H_
#define QLANE_PATHS_H_

#include <initializer_list>
#include <string>
#include <string_view>

// Lexical path handling; nothing here touches the disk. On Linux the
// separator is "/". On Windows both slashes separate elements, results use
// "\\", and a leading volume ("C:" or "\\server\share") is kept as it stands:
// "C:" alone cleans to "C:.", the drive's current folder.

// Collapses repeated separators, drops "." elements and lets ".." remove the
// element before it. An empty path cleans to ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty parts with one separator and cleans the result; all
// parts empty gives the empty text.
std::string joinPath(std::initializer_list<std::string_view> parts);

// The last element of a path, trailing separators ignored.
std::string lastElement(std::string_view path);

// The path without its last element, cleaned.
std::string folderPart(std::string_view path);

#endif  // QLANE_PATHS_H_
