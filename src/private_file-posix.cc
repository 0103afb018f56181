#include "private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "system.h"

namespace {

std::string failure(std::string_view step, const std::string& path, int number) {
  return std::string(step) + " " + path + ": " + systemErrorText(number);
}

// Writes everything, going on after a short write or an interrupted one.
int writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// Fills the new file and closes it; the error number of the step that failed.
int fillAndClose(int fd, std::string_view content) {
  int number = writeAll(fd, content);
  if (number == 0 && ::fsync(fd) != 0)
    number = errno;
  if (::close(fd) != 0 && number == 0)
    number = errno;
  return number;
}

}  // namespace

Error writePrivateFile(const std::string& path, std::string_view content) {
  // mkostemp creates the file with mode 0600, whatever the umask, and never
  // opens one that is already there; the same folder keeps the rename on
  // one file system.
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0)
    return failure("create", path, errno);
  if (int number = fillAndClose(fd, content)) {
    ::unlink(temporary.c_str());
    return failure("write", path, number);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int number = errno;
    ::unlink(temporary.c_str());
    return failure("replace", path, number);
  }
  return std::nullopt;
}
