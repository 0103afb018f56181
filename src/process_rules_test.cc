#include "process.h"

#include <map>

#include <gtest/gtest.h>

#include "paths.h"

namespace {

// A system made of a few environment variables and program files; files
// with the same number are one file reached by two paths.
struct FakeSystem {
  std::map<std::string, std::string> variables;
  std::map<std::string, int> files;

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
  EXPECT_EQ(programExtensions(".COM;.Exe;;PY;.ps1;"),
            (std::vector<std::string>{".com", ".exe", ".py", ".ps1"}));
  EXPECT_EQ(programExtensions(";;"), std::vector<std::string>{});
}

TEST(WindowsLookupTest, SearchesTheCurrentFolderAndPathByTheWindowsRules) {
  const std::string a = "C:/a", b = "C:/b";
  struct Case {
    std::string name;
    std::map<std::string, std::string> variables;
    std::map<std::string, int> files;
    std::string program;
    std::string path;    // when found
    std::string reason;  // when not
  };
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
  FakeSystem fake{{{"PATH", "C:/a"}},
                  {{"C:/apps/start.ps1", 1}, {"C:/apps/run.exe", 2}, {"sub/tool.bat", 3}}};
  struct Case {
    std::string program;
    std::string path;  // empty when not found
  };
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
  EXPECT_EQ(lookUpWindowsProgram("C:\\apps\\gone.ps1", fake.lookup()).error,
            "exec: \"C:\\\\apps\\\\gone.ps1\": " + kMissing);
}

TEST(ExitStatusErrorTest, ShowsLargeCodesInHexadecimal) {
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
  const std::string start = "cmd.exe /d /e:on /v:off /s /c \"\"C:\\run\\job.bat\"";
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
  };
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
  EXPECT_EQ(batchCommandLine("C:\\job.bat", {"line\nfeed"}), std::nullopt);
  EXPECT_EQ(batchCommandLine("C:\\job.bat", {"ok", "cr\r"}), std::nullopt);
}

// The system's messages name the file through inserts, which the path fills.
TEST(StartErrorTest, PutsThePathInPlaceOfTheMessagesInserts) {
  const std::string path = "C:\\apps\\100% done\\tool.exe";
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

// An app execution alias cannot be opened through its link, so its status
// reads as missing; only the tag of the entry itself tells it apart.
TEST(WindowsProgramFileTest, AcceptsAppExecutionAliasesThatCannotBeOpened) {
  struct Case {
    const char* name;
    PathKind kind;
    std::optional<unsigned long> tag;
    bool accepted;
  };
  const Case cases[] = {
      {"a file", PathKind::kOther, std::nullopt, true},
      {"a folder", PathKind::kFolder, std::nullopt, false},
      {"nothing", PathKind::kMissing, std::nullopt, false},
      {"an app execution alias", PathKind::kMissing, kAppExecutionAliasTag, true},
      {"a dangling symbolic link", PathKind::kMissing, 0xA000000CUL, false},
      {"a dangling junction", PathKind::kMissing, 0xA0000003UL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> tagsAsked;
    auto kind = [&c](const std::string&) { return c.kind; };
    auto tag = [&c, &tagsAsked](const std::string& path) {
      tagsAsked.push_back(path);
      return c.tag;
    };
    EXPECT_EQ(isWindowsProgramFile("C:\\bin\\python.exe", kind, tag), c.accepted);
    EXPECT_EQ(tagsAsked.size(), c.kind == PathKind::kMissing ? 1u : 0u);
  }
}

}  // namespace
