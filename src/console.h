#ifndef QLANE_CONSOLE_H_
#define QLANE_CONSOLE_H_

#include <optional>
#include <string>
#include <string_view>

// Unbuffered writes to the two standard streams. Every call goes straight to
// the stream, so lines leave the process in the order they were written. A
// failed write (closed stream, full disk) is ignored. To a file or a pipe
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

#endif  // QLANE_CONSOLE_H_
