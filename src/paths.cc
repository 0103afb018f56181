/*
 * Rewrites paths purely as text: a leading volume, always empty on Linux, is set aside first so
 * that no ".." or separator search can eat into it, and the elements after it are then worked on.
 * Joining and taking the folder part pass what they build to cleanPath, so roots and dots come out
 * alike in both.
 */
#include "paths.h"

#include <vector>

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';

// Windows takes both slashes as separators.
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the leading volume name: "C:" or "\\server\share" (either
// slash). Zero when the path has none.
size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return 2;
  // The shortest share is five characters, as in "//s/x". A third slash or a dot in third place
  // means no volume, so "\\\x" is an ordinary rooted path.
  if (path.size() < 5 || !isSeparator(path[0]) || !isSeparator(path[1]) ||
      isSeparator(path[2]) || path[2] == '.')
    return 0;
  size_t server = 3;
  while (server < path.size() && !isSeparator(path[server]))
    ++server;
  // A share name must follow: for "//srv/", of size 6, server stops at 5 and the result is 0.
  if (server >= path.size() - 1 || isSeparator(path[server + 1]) || path[server + 1] == '.')
    return 0;
  size_t share = server + 1;
  while (share < path.size() && !isSeparator(path[share]))
    ++share;
  return share;
}
#else
constexpr char kSeparator = '/';

bool isSeparator(char c) { return c == '/'; }

size_t volumeLength(std::string_view) { return 0; }
#endif

}  // namespace

std::string cleanPath(std::string_view path) {
  const size_t volume = volumeLength(path);
  std::string cleaned(path.substr(0, volume));
  for (char& c : cleaned) {
    if (isSeparator(c))
      c = kSeparator;
  }
  path.remove_prefix(volume);
  if (path.empty()) {
    // A share name alone is complete; a drive alone means its current folder.
    if (volume > 2)
      return cleaned;
    return cleaned + ".";
  }
  const bool rooted = isSeparator(path.front());
  std::vector<std::string_view> kept;
  size_t start = 0;
  // Includes start == size, the empty element after a trailing separator; start then passes the
  // end and the loop stops.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end]))
      ++end;
    std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".")
      continue;
    if (element == "..") {
      // A kept ".." is not removed by the next one, so "../.." stays whole. Above a root there is
      // nothing, so "/../a" gives "/a".
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!rooted)
        kept.push_back(element);
      continue;
    }
    kept.push_back(element);
  }
  if (rooted)
    cleaned += kSeparator;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0)
      cleaned += kSeparator;
    cleaned += kept[i];
  }
  // Nothing came after the volume, as for "a/..", so a dot stands for the current folder.
  return cleaned.size() == volume ? cleaned + "." : cleaned;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty())
      continue;
    // A bare drive joins without a separator: "C:" and "a" give "C:a", the
    // file a in that drive's current folder.
    if (!joined.empty() && !(joined.size() == 2 && volumeLength(joined) == 2))
      joined += kSeparator;
    joined += part;
  }
  return joined.empty() ? "" : cleanPath(joined);
}

std::string lastElement(std::string_view path) {
  path.remove_prefix(volumeLength(path));
  // Leaves one character, so that "/" is still seen as the root below.
  while (path.size() > 1 && isSeparator(path.back()))
    path.remove_suffix(1);
  if (path.empty())
    return ".";
  if (path.size() == 1 && isSeparator(path.front()))
    return std::string(1, kSeparator);
  size_t last = path.size();
  while (last > 0 && !isSeparator(path[last - 1]))
    --last;
  return std::string(path.substr(last));
}

std::string folderPart(std::string_view path) {
  const size_t volume = volumeLength(path);
  size_t last = path.size();
  // Stops just past the last separator: "/qlane" leaves "/", not an empty folder.
  while (last > volume && !isSeparator(path[last - 1]))
    --last;
  std::string_view folder = path.substr(volume, last - volume);
  if (folder.empty())
    return std::string(path.substr(0, volume)) + ".";
  return cleanPath(std::string(path.substr(0, volume)) + std::string(folder));
}
