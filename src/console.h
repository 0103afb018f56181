#ifndef QLANE_CONSOLE_H_
#define QLANE_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "output_store.h"

// Writes to the two standard streams. A platform seam: console-posix.cc and
// console-win32.cc define the writes, console.cc the queue. Outside a
// ConsoleQueue every call goes straight to the stream, so lines leave the
// process in the order they were written, and a failed write (closed
// stream, full disk) is ignored; inside one, see ConsoleQueue. To a file or a pipe
// the bytes go out as they are; a Windows console is handed the characters
// of the text (UTF-8, unpaired surrogates in their three-byte form), whatever
// its code page, which is never changed.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// How a line a child program wrote is shown on standard output. Nothing when
// its bytes go out as they are: always on Linux, and on Windows when standard
// output is a file or a pipe, or the line is valid UTF-8. Otherwise, standard
// output being a Windows console, the line as the tool's text, read in the
// console's output code page, in which console programs write.
std::optional<std::string> childLineForStdout(std::string_view line);

// Opens the null device onto each of the three standard streams that is
// closed, so that no file the tool opens later takes a standard stream's
// place and receives its output.
void openClosedStandardStreams();

// Makes a write to a closed pipe fail instead of ending the process.
void ignoreBrokenPipes();

// The two standard streams the tool writes.
enum class StandardStream { kOut, kError };

// What one write that must not wait did.
struct StreamWrite {
  // How many bytes the stream took.
  size_t written = 0;
  // The stream can take nothing more now: its descriptor becomes writable
  // when it can.
  bool full = false;
  // The reader has gone (a closed pipe) and takes nothing more; no error.
  bool closed = false;
  // The write failed for good ("no space left on device").
  Error error;
};

// One standard stream, written without ever waiting for its reader where
// the system allows it: on Linux a pipe, a FIFO or a terminal is written
// through a description of its own in non-blocking mode (the caller's is
// left as it is), a socket with a non-blocking send, and anything else
// (files, devices) as it is. Windows writes wait.
class StreamWriter {
 public:
  static std::unique_ptr<StreamWriter> open(StandardStream stream);
  virtual ~StreamWriter() = default;
  virtual StreamWrite write(std::string_view bytes) = 0;
  // What the set's wait watches for the stream to take more: its
  // descriptor on Linux.
  virtual std::intptr_t descriptor() const = 0;
};

// The report's way to the console while a run goes on. While a queue lives,
// writeStdout and writeStderr put their text at its end instead of writing
// it, and the queue writes it out, in order across both streams, as fast as
// they take it (see Supervisor::attachConsole): a slow or stopped reader of
// the report never holds up reading the scripts' pipes, a time limit or an
// interruption. What waits is bounded: beyond a small buffer of its own it
// counts in the run's memory budget, which the outputs share, and when the
// budget cannot take more, a write calls `waitForRoom` (one wait of the
// run's set) until the reader has taken enough. One queue at a time.
class ConsoleQueue {
 public:
  // What may wait without counting in the budget.
  static constexpr size_t kOwnBuffer = 256 << 10;
  // The most bytes one segment of the queue gathers.
  static constexpr size_t kSegment = 256 << 10;

  // `budget` must outlive the queue.
  ConsoleQueue(std::function<void()> waitForRoom, OutputStore& budget);
  // Writes what is left, waiting for the reader.
  ~ConsoleQueue();
  ConsoleQueue(const ConsoleQueue&) = delete;
  ConsoleQueue& operator=(const ConsoleQueue&) = delete;

  void append(StandardStream stream, std::string_view text);
  // Writes what the streams take now without waiting.
  void writeSome();
  // Bytes that wait to be written.
  size_t pending() const { return pending_; }
  // The descriptor to watch while bytes wait (see StreamWriter).
  std::intptr_t waitingOn() const;
  // Why the report on standard output could not be written, when a write
  // failed for good: "cannot write the report: CAUSE". A reader that has
  // gone (`| head`) is no failure. Nothing more is written to a stream that
  // failed or was closed.
  const Error& failure() const { return failure_; }

 private:
  struct Segment {
    StandardStream stream;
    std::string bytes;
    size_t written = 0;
  };
  StreamWriter& writer(StandardStream stream);
  bool stopped(StandardStream stream) const;
  void dropStopped();
  bool countInBudget();

  std::function<void()> waitForRoom_;
  OutputStore& budget_;
  // What the budget counts for the queue now.
  size_t counted_ = 0;
  std::unique_ptr<StreamWriter> writers_[2];
  bool stopped_[2] = {false, false};
  std::deque<Segment> segments_;
  size_t pending_ = 0;
  Error failure_;
  ConsoleQueue* outer_ = nullptr;
};

// Writes `text` to `stream` at once, waiting for the reader; failures are
// ignored. What writeStdout and writeStderr do outside a queue.
void writeStream(StandardStream stream, std::string_view text);

#endif  // QLANE_CONSOLE_H_
