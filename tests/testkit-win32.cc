/*
 * Makes throw-away folders, runs programs and captures in-process output through the Windows API.
 * Texts are UTF-8 on the tests' side and are widened just before a system call. Programs are given
 * a command line and an environment block built here, and their output comes back through pipes
 * read to their end. Each pipe has a thread of its own reading it, and reading stops only when the
 * last write handle is closed.
 */
#include "testkit.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "win32_text.h"
#include "wtf8.h"

namespace fs = std::filesystem;

namespace {

// The tool's own conversions, so that a test can name any file Windows can,
// unpaired surrogates included.
std::wstring wide(const std::string& text) {
  // wchar_t has 16 bits on Windows, so the units are copied one to one.
  const std::u16string units = utf16FromWtf8(text);
  return std::wstring(units.begin(), units.end());
}

std::string utf8(const std::wstring& text) {
  return wtf8FromUtf16(std::u16string(text.begin(), text.end()));
}

fs::path pathOf(const std::string& utf8Path) { return fs::path(wide(utf8Path)); }

std::string backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/')
      c = '\\';
  }
  return path;
}

// The command line that the standard argument parsing splits back into
// `argv`: blanks, tabs and quotes inside a word are quoted, backslashes are
// doubled only where they come before a quote.
std::wstring commandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& word : argv) {
    if (!line.empty())
      line += L' ';
    std::wstring text = wide(word);
    // An empty word takes the quoted path too, as it would vanish from the line without its
    // quotes.
    if (!text.empty() && text.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += text;
      continue;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : text) {
      // Backslashes are held back until the next character shows whether they stand before a
      // quote.
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // One backslash and a quote become 2 * 1 + 1 = 3 backslashes and the quote: two for the
      // backslash, one to escape the quote. Before other characters the count stays as it was.
      if (c == L'"')
        line.append(backslashes * 2 + 1, L'\\');
      else
        line.append(backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    // The closing quote follows, so backslashes at the end are doubled: "a b\" is written with
    // two, or the parser would take the quote as part of the word.
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

// The environment block of this process with the changes applied, sorted
// by name without regard to case as Windows expects.
std::wstring environmentWith(const RunOptions& options) {
  // Keyed by the name in capitals, with the whole "name=value" entry as the value, so the original
  // spelling of the name survives.
  std::map<std::wstring, std::wstring> merged;
  auto key = [](std::wstring name) {
    for (wchar_t& c : name)
      c = static_cast<wchar_t>(std::towupper(c));
    return name;
  };
  std::map<std::wstring, std::wstring> names;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    std::wstring text = entry;
    // The search skips the first character because Windows keeps entries such as "=C:=C:\dir",
    // whose names begin with an equals sign.
    size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos)
      continue;
    merged[key(text.substr(0, equals))] = text;
  }
  ::FreeEnvironmentStringsW(block);
  // Setting "path" replaces an inherited "Path", since both have the key "PATH".
  for (const auto& [name, value] : options.environment) {
    if (value)
      merged[key(wide(name))] = wide(name) + L"=" + wide(*value);
    else
      merged.erase(key(wide(name)));
  }
  std::wstring result;
  // The map's order is the sorting by name that the block needs.
  for (const auto& [name, entry] : merged) {
    result += entry;
    result += L'\0';
  }
  // An empty entry, thus a second null, ends the block.
  result += L'\0';
  return result;
}

// Reads a pipe to its end into `sink`.
void drain(HANDLE pipe, std::string* sink) {
  char buffer[65536];
  DWORD got = 0;
  // ReadFile fails once the pipe is empty and its last write handle is closed, which is the normal
  // way out.
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
    sink->append(buffer, got);
  ::CloseHandle(pipe);
}

// The read end is never inherited. The write end is inheritable only on request, for a child that
// is to write to it.
void makePipe(HANDLE* reader, HANDLE* writer, bool inheritWriter) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!::CreatePipe(reader, writer, inheritWriter ? &inherit : nullptr, 0))
    throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(*reader, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

TempFolder::TempFolder() {
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() / ("qlane-test-" + std::to_string(seed() % 1000000000));
    std::error_code error;
    // create_directory returns false for a name already taken, so the next attempt draws another
    // number.
    if (fs::create_directory(candidate, error)) {
      path_ = utf8(fs::canonical(candidate).wstring());
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(pathOf(path_), ignored);
}

std::string TempFolder::at(const std::string& relative) const {
  return relative.empty() ? path_ : path_ + "\\" + backslashed(relative);
}

// Windows has no permission bits of this kind; the argument is ignored.
std::string TempFolder::write(const std::string& relative, const std::string& content,
                              unsigned) const {
  std::string target = at(relative);
  fs::create_directories(pathOf(target).parent_path());
  // The stream is closed at the end of the statement, so a script can be run as soon as its path
  // is returned.
  std::ofstream(pathOf(target), std::ios::binary | std::ios::trunc) << content;
  return target;
}

std::string TempFolder::script(const std::string& relative, const std::string& body) const {
  // "@echo off" keeps the commands themselves out of the captured output. The file is written in
  // binary, so `body` brings its own line ends.
  return write(relative, "@echo off\r\n" + body);
}

std::string TempFolder::folder(const std::string& relative) const {
  std::string target = at(relative);
  fs::create_directories(pathOf(target));
  return target;
}

void TempFolder::link(const std::string& target, const std::string& relative) const {
  fs::create_directories(pathOf(at(relative)).parent_path());
  // Windows has separate links for files and folders, so the target must exist beforehand to get a
  // folder link; a missing one gets a file link.
  if (fs::is_directory(pathOf(target)))
    fs::create_directory_symlink(pathOf(target), pathOf(at(relative)));
  else
    fs::create_symlink(pathOf(target), pathOf(at(relative)));
}

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  HANDLE outReader, outWriter, errReader, errWriter;
  // The child inherits the write ends. This process closes its own copies right after the start,
  // whether or not it succeeded, or drain would never see the end.
  makePipe(&outReader, &outWriter, true);
  makePipe(&errReader, &errWriter, true);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outWriter;
  startup.hStdError = errWriter;
  std::wstring line = commandLine(argv);
  std::wstring environment = environmentWith(options);
  std::wstring folder = wide(options.workingFolder);
  PROCESS_INFORMATION process;
  // CreateProcessW may write into the command line, hence the modifiable buffer. The flag is
  // needed because the environment block is wide text, and a null folder leaves the child in the
  // test's own.
  BOOL started = ::CreateProcessW(wide(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                  folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  ::CloseHandle(outWriter);
  ::CloseHandle(errWriter);
  ::CloseHandle(input);
  if (!started) {
    ::CloseHandle(outReader);
    ::CloseHandle(errReader);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  RunResult result;
  // ReadFile blocks, so each pipe needs its own reader: a child stuck on a full error pipe would
  // never end its standard output.
  std::thread errThread(drain, errReader, &result.err);
  drain(outReader, &result.out);
  errThread.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Codes above the int range turn negative: 0xC0000005, an access violation, becomes -1073741819.
  result.status = static_cast<int>(code);
  return result;
}

std::string Sandbox::binary() const { return at("qlane.exe"); }

Sandbox::Sandbox() { fs::copy_file(pathOf(QLANE_BINARY), pathOf(binary())); }

// Swaps the handles that GetStdHandle returns, so it catches code that asks for them while `body`
// runs. C runtime streams opened before keep their old handles.
Captured captureOutput(const std::function<void()>& body) {
  HANDLE outReader, outWriter, errReader, errWriter;
  // Not inheritable, so a process started by `body` does not inherit these write ends and hold the
  // pipes open.
  makePipe(&outReader, &outWriter, false);
  makePipe(&errReader, &errWriter, false);
  HANDLE savedOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE savedErr = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, outWriter);
  ::SetStdHandle(STD_ERROR_HANDLE, errWriter);
  Captured captured;
  // Reader threads keep large outputs from filling the pipes.
  std::thread outThread(drain, outReader, &captured.out);
  std::thread errThread(drain, errReader, &captured.err);
  body();
  ::SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
  ::SetStdHandle(STD_ERROR_HANDLE, savedErr);
  ::CloseHandle(outWriter);
  ::CloseHandle(errWriter);
  // The write handles are closed by now, which ends both readers; joining before that would hang.
  outThread.join();
  errThread.join();
  return captured;
}

// In the system's own words, which Wine words its own way.
std::string missingFolderCause() { return systemMessage(ERROR_PATH_NOT_FOUND); }
