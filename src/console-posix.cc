#include "console.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "ascii.h"
#include "system.h"

namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

int descriptorOf(StandardStream stream) {
  return stream == StandardStream::kOut ? STDOUT_FILENO : STDERR_FILENO;
}

// How a stream is written without waiting.
enum class WriteMode {
  kAsIs,        // files and devices other than terminals never wait for a reader
  kOwnOpen,     // through a description of the tool's own in non-blocking mode
  kSend,        // a socket, with a send that does not wait
  kSmallPieces  // a pipe or a terminal reopened in vain: pieces it takes at once
};

class PosixStreamWriter : public StreamWriter {
 public:
  explicit PosixStreamWriter(int fd) : fd_(fd) {
    struct stat status;
    if (::fstat(fd, &status) != 0)
      return;
    if (S_ISSOCK(status.st_mode)) {
      mode_ = WriteMode::kSend;
    } else if (S_ISFIFO(status.st_mode) || ::isatty(fd)) {
      openOwn(status);
    }
  }
  ~PosixStreamWriter() override {
    if (mode_ == WriteMode::kOwnOpen)
      ::close(own_);
  }

  StreamWrite write(std::string_view bytes) override {
    StreamWrite done;
    while (!bytes.empty()) {
      const ssize_t written = writeOnce(bytes);
      if (written > 0) {
        done.written += static_cast<size_t>(written);
        bytes.remove_prefix(static_cast<size_t>(written));
        continue;
      }
      if (written < 0 && errno == EINTR)
        continue;
      if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
        done.full = true;
      } else if (errno == EPIPE) {
        done.closed = true;
      } else {
        done.error = asciiLower(systemErrorText(errno));
      }
      break;
    }
    return done;
  }

  std::intptr_t descriptor() const override {
    return mode_ == WriteMode::kOwnOpen ? own_ : fd_;
  }

 private:
  // A pipe or a terminal is shared with the caller's other processes: its
  // own description keeps the non-blocking mode to the tool alone.
  void openOwn(const struct stat& status) {
    mode_ = WriteMode::kSmallPieces;
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0)
      return;
    struct stat ownStatus;
    if (::fstat(own, &ownStatus) != 0 || ownStatus.st_dev != status.st_dev ||
        ownStatus.st_ino != status.st_ino) {
      ::close(own);
      return;
    }
    own_ = own;
    mode_ = WriteMode::kOwnOpen;
  }

  ssize_t writeOnce(std::string_view bytes) {
    switch (mode_) {
      case WriteMode::kAsIs:
        return ::write(fd_, bytes.data(), bytes.size());
      case WriteMode::kOwnOpen:
        return ::write(own_, bytes.data(), bytes.size());
      case WriteMode::kSend:
        return ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      case WriteMode::kSmallPieces:
        break;
    }
    // A pipe that polls writable takes PIPE_BUF bytes without waiting.
    pollfd ready = {fd_, POLLOUT, 0};
    if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) {
      if ((ready.revents & (POLLERR | POLLHUP)) == 0) {
        errno = EAGAIN;
        return -1;
      }
    }
    return ::write(fd_, bytes.data(), std::min<size_t>(bytes.size(), PIPE_BUF));
  }

  int fd_;
  int own_ = -1;
  WriteMode mode_ = WriteMode::kAsIs;
};

}  // namespace

void writeStream(StandardStream stream, std::string_view text) {
  writeAll(descriptorOf(stream), text);
}

std::unique_ptr<StreamWriter> StreamWriter::open(StandardStream stream) {
  return std::make_unique<PosixStreamWriter>(descriptorOf(stream));
}

std::optional<std::string> childLineForStdout(std::string_view) { return std::nullopt; }

void openClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free number is `fd` itself, the ones below being open.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      while (::dup2(opened, fd) < 0 && errno == EINTR) {
      }
      ::close(opened);
    }
  }
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }
