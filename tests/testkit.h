#ifndef QLANE_TESTKIT_H_
#define QLANE_TESTKIT_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "output_store.h"

// Shared helpers for the tests: throw-away folders, running programs with
// their output captured, and capturing what in-process code writes.

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The absolute path of `relative` inside the folder.
  std::string at(const std::string& relative) const;
  // Writes a file (creating its parent folders) and returns its path.
  std::string write(const std::string& relative, const std::string& content,
                    unsigned permissions = 0644) const;
  // Writes a script the system runs: on Linux an executable shell script,
  // "#!/bin/sh\n" followed by `body`; on Windows a batch file, "@echo off"
  // followed by `body`.
  std::string script(const std::string& relative, const std::string& body) const;
  // Creates a folder and its parents.
  std::string folder(const std::string& relative) const;
  // Creates a symbolic link at `relative` pointing at `target`.
  void link(const std::string& target, const std::string& relative) const;

 private:
  std::string path_;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

struct RunOptions {
  std::string workingFolder;                           // empty: the test's own
  std::map<std::string, std::optional<std::string>> environment;  // set, or unset with nullopt
};

// Runs `argv` with standard input from the null device and waits for it.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// A qlane installation: the built binary copied into a throw-away folder,
// so that the tool finds "config" and "runners" beside it.
class Sandbox : public TempFolder {
 public:
  Sandbox();
  // "qlane" in the folder, "qlane.exe" on Windows.
  std::string binary() const;
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
};

struct Captured {
  std::string out;
  std::string err;
};

// `text` as an output that `store` holds, appended `piece` bytes at a time,
// as a script's output arrives: with a small budget, most of it is read back
// from the spill file, in pieces whose edges fall anywhere.
Output outputIn(OutputStore& store, std::string_view text, size_t piece);

// Runs `body` with the standard output and error streams redirected and
// returns what it wrote to each.
Captured captureOutput(const std::function<void()>& body);

// The lines of `text` (each ended by a line feed) that start with `prefix`,
// in order, with their line feeds.
std::string linesStartingWith(const std::string& text, const std::string& prefix);

// The bytes of the escape sequences, for readable expectations.
inline const std::string kEsc = "\033";
inline const std::string kRedSeq = "\033[31m";
inline const std::string kResetSeq = "\033[0m";

// A line the tool writes in red: the colour, the text with its line feed,
// then the reset.
inline std::string red(const std::string& line) { return kRedSeq + line + "\n" + kResetSeq; }

// `text` as the tool's messages quote a text of printable characters: in
// double quotes, with a backslash before each backslash and double quote.
inline std::string quotedText(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// What the tool says first in a folder without "config".
inline const std::string kCreatingConfig = "No config folder found, creating new...\n";

// The scripts of the platform, as TempFolder::script writes them: their
// extension, the line end within them, and the line that ends one with
// `status`.
#ifdef _WIN32
inline const std::string kScriptExtension = ".bat";
inline const std::string kScriptLineEnd = "\r\n";
inline std::string exitWith(int status) { return "exit /b " + std::to_string(status); }
#else
inline const std::string kScriptExtension = ".sh";
inline const std::string kScriptLineEnd = "\n";
inline std::string exitWith(int status) { return "exit " + std::to_string(status); }
#endif

// The system's own words for a path whose folder does not exist, as the
// tool passes them on ("create PATH: CAUSE").
std::string missingFolderCause();

// True in the build made with AddressSanitizer, which reserves terabytes of
// address space at start-up: a test that limits a process's address space
// (ulimit -v) cannot run there.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

#endif  // QLANE_TESTKIT_H_
