#include "console.h"

#include <windows.h>

#include "unicode.h"
#include "win32_text.h"

namespace {

bool isConsole(HANDLE handle) {
  DWORD mode;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// A console takes characters, which it shows whatever its code page; the
// colour sequences go as characters too, for the console to read or show.
void writeConsole(HANDLE handle, std::string_view text) {
  const std::wstring wide = toWide(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    // Old consoles refuse large writes; a pair of surrogates stays whole.
    DWORD chunk = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
    if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF)
      --chunk;
    DWORD written = 0;
    if (!::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0)
      return;
    rest.remove_prefix(written);
  }
}

// To a file or a pipe the bytes go out as they are, as on Linux.
void writeAll(DWORD stream, std::string_view text) {
  HANDLE handle = ::GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return;
  if (isConsole(handle)) {
    writeConsole(handle, text);
    return;
  }
  while (!text.empty()) {
    const DWORD chunk = text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0)
      return;
    text.remove_prefix(written);
  }
}

// The UTF-16 form of bytes in a code page; nothing when the system cannot
// read them in it.
std::optional<std::wstring> fromCodePage(UINT codePage, std::string_view bytes) {
  const int size = static_cast<int>(bytes.size());
  const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0)
    return std::nullopt;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
  return wide;
}

}  // namespace

void writeStream(StandardStream stream, std::string_view text) {
  writeAll(stream == StandardStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, text);
}

namespace {

// Windows gives no readiness for a console or a pipe to wait on beside the
// children: each write goes out whole, waiting for the reader, as outside a
// queue.
class WaitingStreamWriter : public StreamWriter {
 public:
  explicit WaitingStreamWriter(StandardStream stream) : stream_(stream) {}
  StreamWrite write(std::string_view bytes) override {
    writeStream(stream_, bytes);
    return {bytes.size(), false, false, std::nullopt};
  }
  std::intptr_t descriptor() const override { return -1; }

 private:
  StandardStream stream_;
};

}  // namespace

std::unique_ptr<StreamWriter> StreamWriter::open(StandardStream stream) {
  return std::make_unique<WaitingStreamWriter>(stream);
}

std::optional<std::string> childLineForStdout(std::string_view line) {
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !isConsole(handle) ||
      isValidUtf8(line) || line.size() > 0x7FFFFFFF)
    return std::nullopt;
  std::optional<std::wstring> wide = fromCodePage(::GetConsoleOutputCP(), line);
  if (!wide)
    return std::nullopt;
  return toUtf8(*wide);
}

// A file the tool opens never takes a standard stream's place on Windows:
// the streams are handles of their own, and a write to a missing one fails
// quietly.
void openClosedStandardStreams() {}

// A write to a closed pipe already fails with an error on Windows.
void ignoreBrokenPipes() {}
