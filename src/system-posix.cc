#include "system.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/prctl.h>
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
  if (::realpath("/proc/self/exe", resolved) == nullptr) {
    const int number = errno;
    return {"", "realpath /proc/self/exe: " + systemErrorText(number)};
  }
  return {resolved, std::nullopt};
}

std::optional<std::string> parentExecutableName() {
  std::optional<std::string> target =
      readLink("/proc/" + std::to_string(::getppid()) + "/exe");
  if (!target)
    return std::nullopt;
  return lastElement(*target);
}

std::string systemErrorText(int number) {
  // strerror would follow the locale's language; the tool's messages are
  // English throughout.
  const char* description = ::strerrordesc_np(number);
  if (description == nullptr)
    return "errno " + std::to_string(number);
  return description;
}

void sleepSeconds(unsigned seconds) {
  while (seconds > 0)
    seconds = ::sleep(seconds);
}

// Linux shows no dialogs.
void turnOffErrorDialogs() {}

std::vector<std::string> commandLineWords(int argc, char** argv) {
  // A program may be started without even its own name as an argument.
  if (argc <= 1)
    return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr)
    return std::nullopt;
  return value;
}

void removeEnvironmentVariable(const std::string& name) { ::unsetenv(name.c_str()); }

std::string hostName() {
  // The system's limit is 64 bytes; a name cut to fit is not terminated.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0)
    return "";
  return name;
}

void adoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

bool adoptsOrphans() {
  int subreaper = 0;
  return ::getpid() == 1 ||
         (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0);
}
