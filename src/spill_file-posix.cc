#include "output_store.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "system.h"

namespace {

class PosixSpillFile : public SpillFile {
 public:
  explicit PosixSpillFile(int fd) : fd_(fd) {}
  ~PosixSpillFile() override { ::close(fd_); }

  bool write(uint64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        return false;
      bytes.remove_prefix(static_cast<size_t>(written));
      offset += static_cast<uint64_t>(written);
    }
    return true;
  }

  bool read(uint64_t offset, char* buffer, size_t length) override {
    while (length > 0) {
      const ssize_t got = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return false;
      buffer += got;
      length -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  }

  // Punching a hole frees the blocks; a file system that cannot keeps them
  // until the file is closed, which costs disk space only.
  void release(uint64_t offset, uint64_t length) override {
    ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(length));
  }

 private:
  const int fd_;
};

}  // namespace

// An O_TMPFILE file has no name at any moment, so no other process can open
// it or put something in its place, and it goes with its last descriptor.
std::unique_ptr<SpillFile> openSpillFile() {
  std::string folder = environmentVariable("TMPDIR").value_or("");
  if (folder.empty() || folder.front() != '/')
    folder = "/tmp";
  int fd;
  while ((fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) < 0 &&
         errno == EINTR) {
  }
  if (fd < 0)
    return nullptr;
  return std::make_unique<PosixSpillFile>(fd);
}
