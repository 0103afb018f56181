#include "process.h"

#include <algorithm>

#include "ascii.h"
#include "paths.h"
#include "quote.h"

namespace {

constexpr char kRefused[] = "cannot run executable found relative to current directory";

ProgramOrError notFound(const std::string& program, std::string_view reason) {
  return {"", "exec: " + quote(program) + ": " + std::string(reason)};
}

// Windows takes "\", "/" and a drive's ":" as the ends of path elements.
bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the last element of a Windows path begins.
size_t windowsNameStart(std::string_view path) {
  const size_t mark = path.find_last_of(":\\/");
  return mark == std::string_view::npos ? 0 : mark + 1;
}

// ".exe" for "C:\tools\app.exe"; empty when the last element has no dot.
std::string_view windowsExtension(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < windowsNameStart(path))
    return {};
  return path.substr(dot);
}

// A drive followed by a separator, or a UNC or device path. "\tools" hangs
// on the current drive and is relative in this sense.
bool isWindowsAbsolute(std::string_view path) {
  if (path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1]))
    return true;
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                          (path[0] >= 'a' && path[0] <= 'z'));
  return drive && path[1] == ':' && isWindowsSeparator(path[2]);
}

// PATH entries split at ";". A double quote toggles quoting, so that
// "C:\a;b" stays one entry, and is itself left out, as cmd.exe reads them.
std::vector<std::string> windowsSearchEntries(std::string_view value) {
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (char c : value) {
    if (c == '"')
      quoted = !quoted;
    else if (c == ';' && !quoted)
      entries.emplace_back();
    else
      entries.back().push_back(c);
  }
  return entries;
}

// The path itself when it has an extension and is a program file, or else
// the path with the first listed extension that makes it one.
std::optional<std::string> qualify(const std::string& path,
                                   const std::vector<std::string>& extensions,
                                   const LookupSystem& system) {
  if (!windowsExtension(path).empty() && system.isProgramFile(path))
    return path;
  for (const std::string& extension : extensions) {
    std::string candidate = path + extension;
    if (system.isProgramFile(candidate))
      return candidate;
  }
  return std::nullopt;
}

// The standard parsing treats the program name apart: it runs to the next
// double quote when it starts with one, or else to the first blank or tab,
// and backslashes are plain characters in it.
void appendProgramName(std::string& line, const std::string& name) {
  const bool quoted = name.empty() || name.find_first_of(" \t") != std::string::npos;
  if (quoted)
    line += '"';
  line += name;
  if (quoted)
    line += '"';
}

void appendArgument(std::string& line, const std::string& field) {
  if (!field.empty() && field.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += field;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : field) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a double quote: there each stands
    // for half of what is written, and one more makes the quote literal.
    if (c == '"')
      line.append(2 * backslashes + 1, '\\');
    else
      line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

// cmd.exe expands %NAME% anywhere on the line, inside quotes too. "%cd:~,%"
// takes an empty piece of a variable that always exists, so each "%" comes
// out of the expansion as itself with nothing left to pair it with.
void appendBatchText(std::string& line, char c) {
  if (c == '%')
    line += "%%cd:~,";
  line += c;
}

// Quoted unless it holds only characters that cmd.exe never treats apart.
// Inside quotes a double quote is doubled, which keeps cmd.exe's idea of
// what is quoted, and backslashes are doubled where a program reading the
// batch file's "%*" the standard way would take them for escapes.
void appendBatchArgument(std::string& line, const std::string& field) {
  const bool plain = !field.empty() && field.back() != '\\' &&
                     std::all_of(field.begin(), field.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') ||
                              std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos;
                     });
  if (plain) {
    line += field;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : field) {
    if (c == '\\') {
      ++backslashes;
      line += c;
      continue;
    }
    if (c == '"') {
      line.append(backslashes, '\\');
      line += '"';
    }
    backslashes = 0;
    appendBatchText(line, c);
  }
  line.append(backslashes, '\\');
  line += '"';
}

// The length of the digits of a message insert ("%1" to "%99") at the start
// of `text`, not counting the "%"; zero when there is none.
size_t insertDigits(std::string_view text) {
  if (text.size() < 2 || text[0] != '%' || text[1] < '1' || text[1] > '9')
    return 0;
  return text.size() > 2 && text[2] >= '0' && text[2] <= '9' ? 2 : 1;
}

// Reads a reparse buffer from its start: little-endian numbers and
// NUL-terminated UTF-16 texts, each nothing once the bytes run out.
struct ReparseReader {
  std::string_view rest;

  std::optional<unsigned long> number(size_t bytes) {
    if (rest.size() < bytes)
      return std::nullopt;
    unsigned long value = 0;
    for (size_t i = bytes; i-- > 0;)
      value = value << 8 | static_cast<unsigned char>(rest[i]);
    rest.remove_prefix(bytes);
    return value;
  }

  // The text up to its NUL, as ASCII: other characters become 0x80, which
  // no ASCII name compared with it holds.
  std::optional<std::string> text() {
    std::string ascii;
    for (std::optional<unsigned long> unit = number(2); unit; unit = number(2)) {
      if (*unit == 0)
        return ascii;
      ascii += *unit < 0x80 ? static_cast<char>(*unit) : '\x80';
    }
    return std::nullopt;
  }
};

}  // namespace

bool holdsNul(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    if (field.find('\0') != std::string::npos)
      return true;
  }
  return false;
}

ProgramOrError lookUpPosixProgram(const std::string& program, const LookupSystem& system) {
  if (program.find('/') != std::string::npos)
    return {program, std::nullopt};
  constexpr std::string_view kMissing = "executable file not found in $PATH";
  const std::optional<std::string> searchPath = system.variable("PATH");
  if (program.empty() || !searchPath || searchPath->empty())
    return notFound(program, kMissing);
  std::string_view entries = *searchPath;
  // The folders passed over for the rule of trust.h, for the message.
  std::string skipped;
  for (size_t start = 0, colon = 0; colon != std::string_view::npos; start = colon + 1) {
    colon = entries.find(':', start);
    std::string_view entry = entries.substr(start, colon - start);
    std::string candidate = joinPath({entry.empty() ? "." : entry, program});
    if (!system.isProgramFile(candidate))
      continue;
    // Whatever happens to lie in the current folder must never run by
    // accident.
    if (entry.empty() || entry.front() != '/')
      return notFound(program, kRefused);
    if (system.refusedFolder) {
      const std::string folder = cleanPath(entry);
      if (std::optional<std::string> reason = system.refusedFolder(folder)) {
        skipped += (skipped.empty() ? " (skipped " : "; skipped ") + folder + ": " + *reason;
        continue;
      }
    }
    return {candidate, std::nullopt};
  }
  return notFound(program, skipped.empty() ? std::string(kMissing)
                                           : std::string(kMissing) + skipped + ")");
}

ProgramOrError lookUpWindowsProgram(const std::string& program, const LookupSystem& system) {
  constexpr std::string_view kMissing = "executable file not found in %PATH%";
  const std::vector<std::string> extensions = programExtensions(system.variable("PATHEXT"));
  if (program.empty())
    return notFound(program, kMissing);

  if (windowsNameStart(program) != 0) {
    const std::string extension = asciiLower(std::string(windowsExtension(program)));
    if (!extension.empty() &&
        std::find(extensions.begin(), extensions.end(), extension) != extensions.end())
      return {program, std::nullopt};
    if (std::optional<std::string> qualified = qualify(program, extensions, system))
      return {*qualified, std::nullopt};
    return notFound(program, kMissing);
  }

  std::optional<std::string> inCurrentFolder;
  if (!system.variable("NoDefaultCurrentDirectoryInExePath"))
    inCurrentFolder = qualify(joinPath({".", program}), extensions, system);
  const std::optional<std::string> searchPath = system.variable("PATH");
  for (const std::string& entry : windowsSearchEntries(searchPath.value_or(""))) {
    if (entry.empty())
      continue;
    std::optional<std::string> hit = qualify(joinPath({entry, program}), extensions, system);
    if (!hit)
      continue;
    // The current folder's program may still run when PATH leads to the
    // very same file: then it is that PATH entry that names it.
    if (inCurrentFolder && !system.sameFile(*inCurrentFolder, *hit))
      return notFound(program, kRefused);
    if (!isWindowsAbsolute(entry))
      return notFound(program, kRefused);
    return {*hit, std::nullopt};
  }
  if (inCurrentFolder)
    return notFound(program, kRefused);
  return notFound(program, kMissing);
}

std::vector<std::string> programExtensions(const std::optional<std::string>& pathext) {
  if (!pathext || pathext->empty())
    return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> extensions;
  std::string_view list = *pathext;
  for (size_t start = 0, end = 0; end != std::string_view::npos; start = end + 1) {
    end = list.find(';', start);
    std::string entry = asciiLower(std::string(list.substr(start, end - start)));
    if (entry.empty())
      continue;
    if (entry.front() != '.')
      entry.insert(0, 1, '.');
    extensions.push_back(std::move(entry));
  }
  return extensions;
}

std::string startError(std::string_view path, std::string_view message) {
  std::string error = "fork/exec ";
  error.append(path).append(": ");
  for (size_t i = 0; i < message.size(); ++i) {
    const size_t digits = insertDigits(message.substr(i));
    if (digits == 0) {
      error += message[i];
      continue;
    }
    error.append(path);
    i += digits;
    // An insert may name its printf format between exclamation marks.
    if (i + 1 < message.size() && message[i + 1] == '!') {
      const size_t close = message.find('!', i + 2);
      if (close != std::string_view::npos)
        i = close;
    }
  }
  return error;
}

bool isBatchFileName(std::string_view path) {
  const size_t end = path.find_last_not_of(". ");
  if (end == std::string_view::npos || end < 3)
    return false;
  const std::string extension = asciiLower(std::string(path.substr(end - 3, 4)));
  return extension == ".bat" || extension == ".cmd";
}

bool isPythonInstallerStub(std::string_view buffer) {
  ReparseReader reader{buffer};
  if (reader.number(4) != kAppExecutionAliasTag)
    return false;
  const std::optional<unsigned long> length = reader.number(2);
  if (!length || !reader.number(2) || *length > reader.rest.size())
    return false;
  ReparseReader data{reader.rest.substr(0, *length)};
  if (data.number(4) != 3)
    return false;
  const std::optional<std::string> package = data.text();
  const std::optional<std::string> application = data.text();
  const std::optional<std::string> target = data.text();
  if (!package || !application || !target)
    return false;
  constexpr std::string_view kAppInstaller = "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe";
  const std::string_view targetName = std::string_view(*target).substr(windowsNameStart(*target));
  return asciiEqualIgnoringCase(*package, kAppInstaller) &&
         (asciiEqualIgnoringCase(*application, std::string(kAppInstaller) + "!PythonRedirector") ||
          asciiEqualIgnoringCase(targetName, "AppInstallerPythonRedirector.exe"));
}

bool isWindowsProgramFile(
    const std::string& path, const std::function<PathKind(const std::string&)>& kind,
    const std::function<std::optional<ReparsePoint>(const std::string&)>& reparsePoint) {
  switch (kind(path)) {
    case PathKind::kOther:
      return true;
    case PathKind::kFolder:
      return false;
    case PathKind::kMissing:
      break;
  }
  const std::optional<ReparsePoint> point = reparsePoint(path);
  return point && point->tag == kAppExecutionAliasTag && !isPythonInstallerStub(point->buffer);
}

Error exitStatusError(unsigned long code) {
  if (code == 0)
    return std::nullopt;
  if (code < 65536)
    return "exit status " + std::to_string(code);
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (; code != 0; code /= 16)
    hex.insert(hex.begin(), kDigits[code % 16]);
  return "exit status 0x" + hex;
}

std::string windowsCommandLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i == 0) {
      appendProgramName(line, fields[i]);
      continue;
    }
    line += ' ';
    appendArgument(line, fields[i]);
  }
  return line;
}

std::optional<std::string> batchCommandLine(std::string_view script,
                                            const std::vector<std::string>& arguments) {
  // /d skips the AutoRun commands of the registry, /e:on gives the "%cd:~,%"
  // pieces, /v:off keeps "!" plain, and /s takes away exactly the outer pair
  // of quotes around everything after /c.
  std::string line = "cmd.exe /d /e:on /v:off /s /c \"\"";
  for (char c : script)
    appendBatchText(line, c);
  line += '"';
  for (const std::string& argument : arguments) {
    if (argument.find_first_of("\r\n") != std::string::npos)
      return std::nullopt;
    line += ' ';
    appendBatchArgument(line, argument);
  }
  line += '"';
  return line;
}
