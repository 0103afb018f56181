#include "console.h"

#include <windows.h>

namespace {

// The bytes go out as they are, whether the handle is a console, a pipe or a
// file; the console's code page and mode are left as the operator set them.
void writeAll(DWORD stream, std::string_view text) {
  HANDLE handle = ::GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return;
  while (!text.empty()) {
    const DWORD chunk = text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0)
      return;
    text.remove_prefix(written);
  }
}

}  // namespace

void writeStdout(std::string_view text) { writeAll(STD_OUTPUT_HANDLE, text); }

void writeStderr(std::string_view text) { writeAll(STD_ERROR_HANDLE, text); }

// A file the tool opens never takes a standard stream's place on Windows:
// the streams are handles of their own, and a write to a missing one fails
// quietly.
void openClosedStandardStreams() {}

// A write to a closed pipe already fails with an error on Windows.
void ignoreBrokenPipes() {}
