#include "system.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "paths.h"

namespace {

std::optional<std::string> readLink(const std::string& link) {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length < 0 || static_cast<size_t>(length) >= sizeof buffer)
    return std::nullopt;
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace

PathOrError executablePath() {
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr)
    return {"", std::string("realpath /proc/self/exe: ") + std::strerror(errno)};
  return {resolved, std::nullopt};
}

std::optional<std::string> parentExecutableName() {
  std::optional<std::string> target =
      readLink("/proc/" + std::to_string(::getppid()) + "/exe");
  if (!target)
    return std::nullopt;
  return lastElement(*target);
}

void sleepSeconds(unsigned seconds) {
  while (seconds > 0)
    seconds = ::sleep(seconds);
}
