/*
 * Checks, from tables of cases, the rules for finding a Windows program, wording start and exit
 * errors, writing command lines and telling batch files and aliases apart. The rules take their
 * view of the system as arguments, so the tests supply maps, lambdas and hand-built bytes in its
 * place. FakeSystem feeds the two lookup tests, while littleEndian, aliasData and reparseBuffer
 * build on one another to make the bytes for the two alias tests.
 */
#include "process.h"

#include <map>

#include <gtest/gtest.h>

#include "paths.h"

namespace {

// A system made of a few environment variables and program files; files
// with the same number are one file reached by two paths.
struct FakeSystem {
  // A variable set to an empty value differs from an absent one: the lookup gives "" for the first
  // and nullopt for the second.
  std::map<std::string, std::string> variables;
  // Paths match by exact spelling, with no folding of case or slashes, so a table must spell a
  // path just as the lookup asks for it.
  std::map<std::string, int> files;

  // The callbacks hold `this` and copy nothing, so the FakeSystem must outlive the LookupSystem
  // made from it.
  LookupSystem lookup() const {
    LookupSystem system;
    system.variable = [this](const std::string& name) -> std::optional<std::string> {
      auto found = variables.find(name);
      if (found == variables.end())
        return std::nullopt;
      return found->second;
    };
    system.isProgramFile = [this](const std::string& path) { return files.count(path) != 0; };
    system.sameFile = [this](const std::string& first, const std::string& second) {
      // The count checks come first because at() throws for an absent key; they also keep two
      // missing paths from passing as one file.
      return files.count(first) && files.count(second) && files.at(first) == files.at(second);
    };
    return system;
  }
};

const std::string kRefused = "cannot run executable found relative to current directory";
const std::string kMissing = "executable file not found in %PATH%";

TEST(ProgramExtensionsTest, FollowPathextOrTheDefaultList) {
  const std::vector<std::string> defaults = {".com", ".exe", ".bat", ".cmd"};
  EXPECT_EQ(programExtensions(std::nullopt), defaults);
  EXPECT_EQ(programExtensions(""), defaults);
  // Letters go to lower case, blank entries drop out, a missing dot is added (PY gives .py) and
  // the order stays as written.
  EXPECT_EQ(programExtensions(".COM;.Exe;;PY;.ps1;"),
            (std::vector<std::string>{".com", ".exe", ".py", ".ps1"}));
  // A value of separators alone is not empty, so it leaves no extensions and does not bring back
  // the defaults.
  EXPECT_EQ(programExtensions(";;"), std::vector<std::string>{});
}

TEST(WindowsLookupTest, SearchesTheCurrentFolderAndPathByTheWindowsRules) {
  const std::string a = "C:/a", b = "C:/b";
  // Either path or reason is filled, not both; an empty reason tells the loop to expect success.
  struct Case {
    std::string name;
    std::map<std::string, std::string> variables;
    std::map<std::string, int> files;
    std::string program;
    std::string path;    // when found
    std::string reason;  // when not
  };
  // In the first case .com stands before .cmd in the default list, yet C:/a/tool.cmd beats
  // C:/b/tool.com: a folder is tried with its extensions before the next folder counts. Two cases
  // plant a file that must not match: a bare `tool` lacks a listed extension, and `.exe` must not
  // be made out of an empty program name.
  const Case cases[] = {
      {"the first PATH entry wins over extension order",
       {{"PATH", a + ";" + b}},
       {{joinPath({a, "tool.cmd"}), 1}, {joinPath({b, "tool.com"}), 2}},
       "tool", joinPath({a, "tool.cmd"}), ""},
      {"within an entry the extensions go in list order",
       {{"PATH", a}},
       {{joinPath({a, "tool.exe"}), 1}, {joinPath({a, "tool.com"}), 2}},
       "tool", joinPath({a, "tool.com"}), ""},
      {"PATHEXT decides which extensions count",
       {{"PATH", a}, {"PATHEXT", ".PY;EXE"}},
       {{joinPath({a, "tool.com"}), 1}, {joinPath({a, "tool.py"}), 2}},
       "tool", joinPath({a, "tool.py"}), ""},
      {"a name with an extension is tried as it is first",
       {{"PATH", a}},
       {{joinPath({a, "tool.ps1"}), 1}, {joinPath({a, "tool.ps1.exe"}), 2}},
       "tool.ps1", joinPath({a, "tool.ps1"}), ""},
      {"and with the listed extensions after it",
       {{"PATH", a}},
       {{joinPath({a, "tool.v2.exe"}), 1}},
       "tool.v2", joinPath({a, "tool.v2.exe"}), ""},
      {"empty entries are skipped and quoted ones unwrapped",
       {{"PATH", ";;\"C:/x;y\";" + b}},
       {{joinPath({"C:/x;y", "tool.exe"}), 1}},
       "tool", joinPath({"C:/x;y", "tool.exe"}), ""},
      {"nothing anywhere", {{"PATH", a + ";" + b}}, {{joinPath({a, "tool"}), 1}}, "tool", "",
       kMissing},
      {"no PATH at all", {}, {}, "tool", "", kMissing},
      {"an empty field", {{"PATH", a}}, {{joinPath({a, ".exe"}), 1}}, "", "", kMissing},
      {"a program in the current folder is refused",
       {{"PATH", a}},
       {{"tool.exe", 1}},
       "tool", "", kRefused},
      {"even when PATH leads to another file of that name",
       {{"PATH", a}},
       {{"tool.exe", 1}, {joinPath({a, "tool.exe"}), 2}},
       "tool", "", kRefused},
      {"but not when PATH leads to the very same file",
       {{"PATH", a}},
       {{"tool.exe", 1}, {joinPath({a, "tool.exe"}), 1}},
       "tool", joinPath({a, "tool.exe"}), ""},
      {"the current folder is left out when asked to, even by an empty value",
       {{"PATH", a}, {"NoDefaultCurrentDirectoryInExePath", ""}},
       {{"tool.exe", 1}, {joinPath({a, "tool.exe"}), 2}},
       "tool", joinPath({a, "tool.exe"}), ""},
      {"and then a program only there is not found",
       {{"NoDefaultCurrentDirectoryInExePath", "1"}},
       {{"tool.exe", 1}},
       "tool", "", kMissing},
      {"a hit through a relative PATH entry is refused",
       {{"PATH", "bin;" + b}},
       {{joinPath({"bin", "tool.exe"}), 1}, {joinPath({b, "tool.exe"}), 2}},
       "tool", "", kRefused},
      {"a rooted entry without a drive is relative too",
       {{"PATH", "/bin"}},
       {{joinPath({"/bin", "tool.exe"}), 1}},
       "tool", "", kRefused},
      {"a UNC entry is absolute",
       {{"PATH", "//server/share"}},
       {{joinPath({"//server/share", "tool.exe"}), 1}},
       "tool", joinPath({"//server/share", "tool.exe"}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem fake{c.variables, c.files};
    ProgramOrError found = lookUpWindowsProgram(c.program, fake.lookup());
    EXPECT_EQ(found.path, c.path);
    if (c.reason.empty())
      EXPECT_EQ(found.error, std::nullopt);
    else
      EXPECT_EQ(found.error, "exec: \"" + c.program + "\": " + c.reason);
  }
}

TEST(WindowsLookupTest, TakesPathsWithAFolderPartWithoutSearching) {
  // The PATH folder C:/a holds no files here, so a hit cannot come from a search.
  FakeSystem fake{{{"PATH", "C:/a"}},
                  {{"C:/apps/start.ps1", 1}, {"C:/apps/run.exe", 2}, {"sub/tool.bat", 3}}};
  struct Case {
    std::string program;
    std::string path;  // empty when not found
  };
  // With a listed extension the answer does not depend on the file being there: missing.bat and
  // SETUP.EXE are not in the fake and still come back as given. An unlisted extension, or none,
  // needs a present file, so C:/apps/run gives run.exe and C:/apps/walk gives nothing.
  const Case cases[] = {
      {"C:/apps/missing.bat", "C:/apps/missing.bat"},  // listed extension: as given
      {"C:\\apps\\SETUP.EXE", "C:\\apps\\SETUP.EXE"},  // in any letter case
      {"C:/apps/start.ps1", "C:/apps/start.ps1"},      // unlisted but present
      {"C:/apps/gone.ps1", ""},
      {"C:/apps/run", "C:/apps/run.exe"},  // missing extension added
      {"C:/apps/walk", ""},
      {"sub/tool", "sub/tool.bat"},  // relative, from the current folder
      {"D:tool", ""},
      {"C:/apps.d/run", ""},  // a dot in a folder is no extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ProgramOrError found = lookUpWindowsProgram(c.program, fake.lookup());
    EXPECT_EQ(found.path, c.path);
    if (c.path.empty())
      EXPECT_EQ(found.error, "exec: \"" + c.program + "\": " + kMissing);
    else
      EXPECT_EQ(found.error, std::nullopt);
  }
  // The message doubles the backslashes of the name. The loop above can insert names as they are
  // because its failing ones hold no backslash.
  EXPECT_EQ(lookUpWindowsProgram("C:\\apps\\gone.ps1", fake.lookup()).error,
            "exec: \"C:\\\\apps\\\\gone.ps1\": " + kMissing);
}

TEST(ExitStatusErrorTest, ShowsLargeCodesInHexadecimal) {
  // Zero is success and gives no error. 65535 is the last code written in decimal and 65536
  // (0x10000) the first in hexadecimal.
  const std::pair<unsigned long, Error> cases[] = {
      {0, std::nullopt},
      {1, "exit status 1"},
      {255, "exit status 255"},
      {65535, "exit status 65535"},
      {65536, "exit status 0x10000"},
      {0xC0000005, "exit status 0xc0000005"},
      {0xFFFFFFFF, "exit status 0xffffffff"},
  };
  for (const auto& [code, error] : cases)
    EXPECT_EQ(exitStatusError(code), error) << code;
}

TEST(WindowsCommandLineTest, QuotesOnlyWhatTheStandardParsingWouldSplitOrEat) {
  struct Case {
    std::vector<std::string> fields;
    std::string line;
  };
  const Case cases[] = {
      {{"prog", "plain", "C:\\dir\\file"}, R"(prog plain C:\dir\file)"},
      {{"C:\\My Apps\\prog.exe", ""}, R"("C:\My Apps\prog.exe" "")"},
      {{"prog", "two words", "tab\there"}, "prog \"two words\" \"tab\there\""},
      {{"prog", "say \"hi\""}, R"(prog "say \"hi\"")"},
      {{"prog", "a\\\"b"}, R"(prog "a\\\"b")"},
      {{"prog", "C:\\dir with blank\\"}, R"(prog "C:\dir with blank\\")"},
      {{"prog", "trail\\\\", "mid\\\\dle"}, R"(prog trail\\ mid\\dle)"},
      {{"prog", "\""}, R"(prog "\"")"},
      {{"prog", "\\\"\\"}, R"(prog "\\\"\\")"},
      {{"prog", "line\nfeed", "vt\v"}, "prog \"line\nfeed\" \"vt\v\""},
      {{"prog", "grüße", "日本"}, "prog grüße 日本"},
      {{"prog", "&|<>^%"}, "prog &|<>^%"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windowsCommandLine(c.fields), c.line);
}

TEST(BatchCommandLineTest, KeepsEachArgumentWholeAndInert) {
  // With /s, cmd strips the first and last quote after /c and keeps the inner ones; the
  // expectations below add that last quote. /v:off keeps `!x!` from being expanded, and /e:on
  // provides the substring syntax the percent cases depend on.
  const std::string start = "cmd.exe /d /e:on /v:off /s /c \"\"C:\\run\\job.bat\"";
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
  };
  // A quote inside an argument is doubled, not escaped with a backslash. Each percent sign becomes
  // %%cd:~,% and cmd turns the %cd:~,% part into nothing, which leaves a lone percent sign that
  // cannot pair up around a variable name, so %PATH% arrives as text.
  const Case cases[] = {
      {{}, ""},
      {{"plain", "C:\\dir\\file.txt", "-x=1"}, " plain C:\\dir\\file.txt \"-x=1\""},
      {{"two words", ""}, " \"two words\" \"\""},
      {{"a&b", "x|y", "(z)", "^", "<in>"}, " \"a&b\" \"x|y\" \"(z)\" \"^\" \"<in>\""},
      {{"say \"hi\""}, " \"say \"\"hi\"\"\""},
      {{"%PATH%", "!x!"}, " \"%%cd:~,%PATH%%cd:~,%\" \"!x!\""},
      {{"C:\\dir\\", "a\\\"b"}, " \"C:\\dir\\\\\" \"a\\\\\"\"b\""},
      {{"grüße"}, " \"grüße\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(batchCommandLine("C:\\run\\job.bat", c.arguments), start + c.tail + "\"");

  EXPECT_EQ(batchCommandLine("C:\\100%\\job.bat", {}),
            "cmd.exe /d /e:on /v:off /s /c \"\"C:\\100%%cd:~,%\\job.bat\"\"");
  // cmd ends a command at a line break even inside quotes, so no line can carry such an argument
  // and the result is nullopt.
  EXPECT_EQ(batchCommandLine("C:\\job.bat", {"line\nfeed"}), std::nullopt);
  EXPECT_EQ(batchCommandLine("C:\\job.bat", {"ok", "cr\r"}), std::nullopt);
}

// The system's messages name the file through inserts, which the path fills.
TEST(StartErrorTest, PutsThePathInPlaceOfTheMessagesInserts) {
  const std::string path = "C:\\apps\\100% done\\tool.exe";
  // Inserts of different numbers take the same path, and a format part such as !s! goes with its
  // insert. %12 is one insert of two digits, not %1 followed by a 2, while %0 and a lone percent
  // sign stay.
  const std::pair<std::string, std::string> cases[] = {
      {"exec format error", "exec format error"},
      {"%1 is not a valid win32 application", path + " is not a valid win32 application"},
      {"the version of %1 needs %2!s!", "the version of " + path + " needs " + path},
      {"at %12 and %0 or %", "at " + path + " and %0 or %"},
  };
  for (const auto& [message, filled] : cases)
    EXPECT_EQ(startError(path, message), "fork/exec " + path + ": " + filled);
}

TEST(BatchFileNameTest, JudgesTheNameWindowsOpens) {
  // Windows drops dots and blanks from the end of a name when it opens a file, so `wrap.cmd . .`
  // is wrap.cmd and counts. The last extension decides, which leaves out job.bat.exe.
  const std::pair<std::string, bool> cases[] = {
      {"C:\\run\\job.bat", true},     {"C:\\run\\JOB.Cmd", true},
      {"C:\\run\\wrap.cmd.", true},   {"C:\\run\\wrap.cmd . .", true},
      {"C:\\run\\job.exe", false},    {"C:\\run\\job.bat.exe", false},
      {"C:\\run\\job.bats", false},   {".bat", true},
      {"bat", false},                   {"...", false},
  };
  for (const auto& [path, batch] : cases)
    EXPECT_EQ(isBatchFileName(path), batch) << path;
}

// Little-endian bytes of `number`.
std::string littleEndian(unsigned long number, size_t bytes) {
  std::string out;
  // The lowest byte goes out first: 3 in four bytes becomes 03 00 00 00. Higher bits that do not
  // fit in `bytes` are dropped without notice.
  for (size_t i = 0; i < bytes; ++i, number >>= 8)
    out += static_cast<char>(number & 0xff);
  return out;
}

// The data of an app execution alias: the version, then each text in
// UTF-16 with its NUL.
std::string aliasData(const std::vector<std::u16string>& texts, unsigned long version = 3) {
  std::string data = littleEndian(version, 4);
  for (const std::u16string& text : texts) {
    for (char16_t unit : text)
      data += littleEndian(unit, 2);
    // This NUL is what parts one text from the next, as no count or length is stored; u"0" takes
    // four bytes, 30 00 00 00.
    data += littleEndian(0, 2);
  }
  return data;
}

// A reparse buffer as the system gives it, around `data`; `length` is what
// the header says of the data's size.
std::string reparseBuffer(const std::string& data, unsigned long tag = kAppExecutionAliasTag,
                          std::optional<size_t> length = std::nullopt) {
  // The header is eight bytes: four of tag, two of data length, two of zeros. A false `length`
  // with whole data and cut data with a matching length are different failures, and both can be
  // built here.
  return littleEndian(tag, 4) + littleEndian(length.value_or(data.size()), 2) + littleEndian(0, 2) +
         data;
}

const std::u16string kAppInstaller = u"Microsoft.DesktopAppInstaller_8wekyb3d8bbwe";
const std::u16string kRedirector =
    u"C:\\Program Files\\WindowsApps\\Microsoft.DesktopAppInstaller_1.21.3482.0_x64__"
    u"8wekyb3d8bbwe\\AppInstallerPythonRedirector.exe";
// The texts are package, application, target and a last one. The constants used here are built at
// start-up in the order written, so they must stay above this one.
const std::string kStubData =
    aliasData({kAppInstaller, kAppInstaller + u"!PythonRedirector", kRedirector, u"0"});

// Only the App Installer's Python redirector is the stub; other aliases,
// that package's own winget among them, and anything the tool cannot read
// whole are not.
TEST(PythonInstallerStubTest, TellsTheStubApartByItsReparseData) {
  const std::u16string python = u"PythonSoftwareFoundation.Python.3.12_qbz5n2kfra8p0";
  const std::string fullStub = reparseBuffer(kStubData);
  struct Case {
    const char* name;
    std::string buffer;
    bool stub;
  };
  // The package must match, and then the application or the target is enough. Cuts count bytes
  // from the end: the last text takes 4 and the target's NUL 2, so a cut of 9 also takes one and a
  // half characters of the target, and one of 20 takes its `tor.exe`. The application still reads
  // PythonRedirector in both, so the answer shows that the target must be complete.
  const Case cases[] = {
      {"the python.exe stub", fullStub, true},
      {"the stub in other letter case",
       reparseBuffer(aliasData({u"microsoft.desktopappinstaller_8WEKYB3D8BBWE",
                                u"MICROSOFT.DESKTOPAPPINSTALLER_8wekyb3d8bbwe!pythonredirector",
                                u"c:\\x\\appinstallerpythonredirector.EXE"})),
       true},
      {"the stub named by its application alone",
       reparseBuffer(
           aliasData({kAppInstaller, kAppInstaller + u"!PythonRedirector", u"C:\\x\\other.exe"})),
       true},
      {"the stub named by its target alone",
       reparseBuffer(aliasData({kAppInstaller, kAppInstaller + u"!Python3", kRedirector})), true},
      {"Python from the Store",
       reparseBuffer(aliasData(
           {python, python + u"!Python",
            u"C:\\Program Files\\WindowsApps\\PythonSoftwareFoundation.Python.3.12_3.12.2032.0_"
            u"x64__qbz5n2kfra8p0\\python3.12.exe",
            u"0"})),
       false},
      {"winget, from the App Installer package",
       reparseBuffer(aliasData({kAppInstaller, kAppInstaller + u"!winget",
                                u"C:\\Program Files\\WindowsApps\\x\\winget.exe", u"0"})),
       false},
      {"a look-alike package name",
       reparseBuffer(aliasData({u"Micr\u043Esoft.DesktopAppInstaller_8wekyb3d8bbwe",
                                kAppInstaller + u"!PythonRedirector", kRedirector})),
       false},
      {"another tag with the stub's data", reparseBuffer(kStubData, 0xA000000CUL), false},
      {"another version",
       reparseBuffer(
           aliasData({kAppInstaller, kAppInstaller + u"!PythonRedirector", kRedirector}, 2)),
       false},
      {"nothing read", "", false},
      {"a header alone", reparseBuffer(""), false},
      {"a header cut short", fullStub.substr(0, 6), false},
      {"a length beyond the buffer",
       reparseBuffer(kStubData, kAppExecutionAliasTag, kStubData.size() + 2), false},
      {"a length that cuts the target short",
       reparseBuffer(kStubData, kAppExecutionAliasTag, kStubData.size() - 20), false},
      {"data cut inside the package", reparseBuffer(kStubData.substr(0, 24)), false},
      {"data cut after the package", reparseBuffer(aliasData({kAppInstaller})), false},
      {"data cut inside a character of the target",
       reparseBuffer(kStubData.substr(0, kStubData.size() - 9)), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isPythonInstallerStub(c.buffer), c.stub) << c.name;
}

// An app execution alias cannot be opened through its link, so its status
// reads as missing; only the entry itself tells it apart, and the Python
// installer stub is passed over.
TEST(WindowsProgramFileTest, AcceptsAppExecutionAliasesThatCannotBeOpened) {
  struct Case {
    const char* name;
    PathKind kind;
    std::optional<ReparsePoint> point;
    bool accepted;
  };
  // An alias with unreadable data is accepted, so it takes a clear match with the stub to pass one
  // over. The dangling links differ from that case just in the tag.
  const Case cases[] = {
      {"a file", PathKind::kOther, std::nullopt, true},
      {"a folder", PathKind::kFolder, std::nullopt, false},
      {"nothing", PathKind::kMissing, std::nullopt, false},
      {"an app execution alias", PathKind::kMissing,
       ReparsePoint{
           kAppExecutionAliasTag,
           reparseBuffer(aliasData({u"Store.App_1", u"Store.App_1!App", u"C:\\x\\app.exe"}))},
       true},
      {"an alias whose data could not be read", PathKind::kMissing,
       ReparsePoint{kAppExecutionAliasTag, ""}, true},
      {"the Python installer stub", PathKind::kMissing,
       ReparsePoint{kAppExecutionAliasTag, reparseBuffer(kStubData)}, false},
      {"a dangling symbolic link", PathKind::kMissing, ReparsePoint{0xA000000CUL, ""}, false},
      {"a dangling junction", PathKind::kMissing, ReparsePoint{0xA0000003UL, ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    auto kind = [&c](const std::string&) { return c.kind; };
    auto point = [&c, &asked](const std::string& path) {
      asked.push_back(path);
      return c.point;
    };
    EXPECT_EQ(isWindowsProgramFile("C:\\bin\\python.exe", kind, point), c.accepted);
    // The entry is looked up once when the status reads as missing, and not at all for a file or
    // folder, whose status settles the answer.
    EXPECT_EQ(asked.size(), c.kind == PathKind::kMissing ? 1u : 0u);
  }
}

}  // namespace
