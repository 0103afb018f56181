#ifndef QLANE_CONSOLE_H_
#define QLANE_CONSOLE_H_

#include <string_view>

// Unbuffered writes to the two standard streams. Every call goes straight to
// the stream, so lines leave the process in the order they were written. A
// failed write (closed stream, full disk) is ignored.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// Opens the null device onto each of the three standard streams that is
// closed, so that no file the tool opens later takes a standard stream's
// place and receives its output.
void openClosedStandardStreams();

// Makes a write to a closed pipe fail instead of ending the process.
void ignoreBrokenPipes();

#endif  // QLANE_CONSOLE_H_
