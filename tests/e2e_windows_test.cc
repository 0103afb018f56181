// The Windows build's own edges, through the built qlane.exe: the help
// screen's bytes, the command line taken as UTF-16, folder listings through
// the wide API, the desktop check with a parent named explorer.exe, and a
// TLS handshake that never ends beside a script's time limit.

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"
#include "wtf8.h"

namespace {

namespace fs = std::filesystem;

// The wide form of the tool's text, unpaired surrogates included, with the
// prefix that lifts the length limit.
std::wstring longWide(const std::string& path) {
  const std::u16string units = utf16FromWtf8(path);
  return L"\\\\?\\" + std::wstring(units.begin(), units.end());
}

// Writes a batch file under `folder`, making the folders on the way, through
// the wide API alone: the C++ library cannot make every name Windows can.
bool writeScript(const std::string& folder, const std::string& relative,
                 const std::string& body) {
  std::string path = folder;
  for (size_t start = 0, slash; (slash = relative.find('/', start)) != std::string::npos;
       start = slash + 1) {
    path += "\\" + relative.substr(start, slash - start);
    ::CreateDirectoryW(longWide(path).c_str(), nullptr);
  }
  path += "\\" + relative.substr(relative.rfind('/') + 1);
  HANDLE file = ::CreateFileW(longWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  const std::string content = "@echo off\r\n" + body;
  DWORD written = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  ::CloseHandle(file);
  return true;
}

// Whether two paths name one file: the same volume and file index.
bool isSameFile(const std::string& first, const std::string& second) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* paths[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    HANDLE file = ::CreateFileW(longWide(*paths[i]).c_str(), 0, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return false;
    const bool read = ::GetFileInformationByHandle(file, &info[i]);
    ::CloseHandle(file);
    if (!read)
      return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// The same bytes as on Linux: line feeds only, no carriage return.
TEST(Windows, HelpScreenIsTheSameBytesAsOnLinux) {
  Sandbox sandbox;
  sandbox.folder("config");
  RunResult result = sandbox.run({"--help"});
  EXPECT_EQ(result.out,
            "Quorlane CLI\n"
            "\n"
            "Usage:\n"
            "  qlane [application] [action] [module] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help           help for qlane\n"
            "      --list           list configured applications and modules\n"
            "      --list-runners   list configured script runners\n"
            "      --silent         suppress all output\n"
            "      --verbose        enable debug output\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// Characters outside any code page reach the tool intact and leave it as
// UTF-8.
TEST(Windows, CommandLineWordsArriveAsUtf8) {
  Sandbox sandbox;
  sandbox.folder("config");
  RunResult result = sandbox.run({"--gr\xc3\xbc\xc3\x9f" "e-\xe2\x9c\x93-\xf0\x9f\x9a\x80"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            red("unknown flag: --gr\xc3\xbc\xc3\x9f" "e-\xe2\x9c\x93-\xf0\x9f\x9a\x80"));
  EXPECT_EQ(result.status, 1);
}

// Listed through the wide API in the order of the names' UTF-8 bytes; files
// are not applications.
TEST(Windows, ListsNonAsciiFoldersInByteOrder) {
  Sandbox sandbox;
  sandbox.folder("config/alpha");
  sandbox.folder("config/\xc3\xa4pfel/m\xc3\xb6" "bel");
  sandbox.folder("config/Zeta");
  sandbox.folder("config/_tools");
  sandbox.write("config/notes.txt", "");
  RunResult result = sandbox.run({"--list"});
  EXPECT_EQ(result.out,
            "Zeta\n  (no modules)\n"
            "_tools\n  (no modules)\n"
            "alpha\n  (no modules)\n"
            "\xc3\xa4pfel\n  m\xc3\xb6" "bel\n");
  EXPECT_EQ(result.status, 0);
}

// A symbolic link or junction to a folder is never an application. Wine
// cannot make either, so the case runs only where the system can.
TEST(Windows, LinkedFolderIsNoApplication) {
  Sandbox sandbox;
  sandbox.folder("config/real");
  TempFolder elsewhere;
  elsewhere.folder("target/module");
  try {
    sandbox.link(elsewhere.at("target"), "config/linked");
  } catch (const fs::filesystem_error&) {
    GTEST_SKIP() << "this system cannot make symbolic links";
  }
  RunResult result = sandbox.run({"--list"});
  EXPECT_EQ(result.out, "real\n  (no modules)\n");
  EXPECT_EQ(result.status, 0);
}

// Windows names are UTF-16 and may hold unpaired surrogates: such words and
// folders are listed, shown, quoted byte by byte, matched and opened like any
// other.
TEST(Windows, NamesWithUnpairedSurrogatesRoundTrip) {
  Sandbox sandbox;
  const std::string app = "s\xed\xa0\x80p";  // U+D800 alone
  const std::string module = "m\xed\xb0\x80";  // U+DC00 alone
  sandbox.folder("config/shop");
  RunResult word = sandbox.run({app, "check"});
  EXPECT_EQ(word.err, red("application \"s\\xed\\xa0\\x80p\" not found; "
                          "available applications: shop"));
  EXPECT_EQ(word.status, 1);

  if (!writeScript(sandbox.path(), "config/" + app + "/" + module + "/check.bat",
                   "echo checked\r\n"))
    GTEST_SKIP() << "this system cannot make file names with unpaired surrogates";
  RunResult listed = sandbox.run({"--list"});
  EXPECT_EQ(listed.out, "shop\n  (no modules)\n" + app + "\n  " + module + "\n");
  EXPECT_EQ(listed.status, 0);

  RunResult checked = sandbox.run({app, "check"});
  EXPECT_EQ(checked.out, "\xe2\x96\xb8 " + app + "\n\xe2\x94\x94\xe2\x94\x80 \xe2\x8f\xb3 " +
                             module + " check\n\xe2\x94\x94\xe2\x94\x80 \xe2\x9c\x93 " + module +
                             " check\n     checked\nDone: 1 action(s) succeeded\n");
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.status, 0);

  RunResult unknown = sandbox.run({app, "check", "nosuch"});
  EXPECT_EQ(unknown.err, red("module \"nosuch\" not found in \"s\\xed\\xa0\\x80p\"; "
                             "available modules: " + module));
  EXPECT_EQ(unknown.status, 1);
}

// Paths beyond 260 characters: a tool folder where the config folder's path
// passes the limit for folders, and scripts deeper still. cmd.exe cannot
// open a batch file that deep and gets its short name instead.
TEST(Windows, WorksInFoldersBeyondTheOldPathLimit) {
  TempFolder temp;
  const std::string tool = std::string(241 - temp.path().size(), 't');
  temp.folder(tool);
  ASSERT_GE(temp.at(tool + "/config").size(), 248u);
  const std::string binary = temp.at(tool + "/qlane.exe");
  fs::copy_file(fs::path(QLANE_BINARY), fs::path(binary));
  RunResult created = runProgram({binary, "--list"}, {temp.path(), {}});
  EXPECT_EQ(created.out, kCreatingConfig + "No apps found\n");
  EXPECT_EQ(created.err, "");
  EXPECT_EQ(created.status, 0);

  const std::string module = std::string(60, 'm');
  ASSERT_TRUE(writeScript(temp.at(tool), "config/shop/" + module + "/check.bat", "echo %~0\r\n"));
  const std::string script = temp.at(tool + "/config/shop/" + module + "/check.bat");
  ASSERT_GT(script.size(), 300u);
  RunResult checked = runProgram({binary, "shop", "check"}, {temp.path(), {}});
  const std::string before = "\xe2\x96\xb8 shop\n\xe2\x94\x94\xe2\x94\x80 \xe2\x8f\xb3 " + module +
                             " check\n\xe2\x94\x94\xe2\x94\x80 \xe2\x9c\x93 " + module +
                             " check\n     ";
  const std::string after = "\nDone: 1 action(s) succeeded\n";
  ASSERT_EQ(checked.out.rfind(before, 0), 0u) << checked.out;
  ASSERT_GE(checked.out.size(), before.size() + after.size());
  EXPECT_EQ(checked.out.substr(checked.out.size() - after.size()), after);
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.status, 0);
  // The path cmd.exe was handed: short enough for it, and the same file.
  const std::string handed =
      checked.out.substr(before.size(), checked.out.size() - before.size() - after.size());
  EXPECT_LT(handed.size(), 260u) << handed;
  EXPECT_TRUE(isSameFile(handed, script)) << handed;
}

// The manifest lets the system hand the tool long paths where it allows them.
TEST(Windows, ExecutableCarriesItsManifest) {
  HMODULE image = ::LoadLibraryExW(fs::path(QLANE_BINARY).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(image, found)));
  const std::string manifest(bytes, ::SizeofResource(image, found));
  ::FreeLibrary(image);
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                          "WindowsSettings\">true</longPathAware>"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
}

// A junction needs no privilege on Windows, so an operator may well have one
// in the tree; it is never an application either.
TEST(Windows, JunctionIsNoApplication) {
  Sandbox sandbox;
  sandbox.folder("config/real");
  TempFolder elsewhere;
  elsewhere.folder("target/module");
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string cmd = fs::path(std::wstring(system, length) + L"\\cmd.exe").string();
  RunResult made = runProgram(
      {cmd, "/d", "/c", "mklink", "/J", sandbox.at("config/linked"), elsewhere.at("target")});
  const DWORD attributes = ::GetFileAttributesW(fs::path(sandbox.at("config/linked")).c_str());
  if (made.status != 0 || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system cannot make junctions (mklink /J: " << made.out << made.err
                 << ")";
  RunResult result = sandbox.run({"--list"});
  EXPECT_EQ(result.out, "real\n  (no modules)\n");
  EXPECT_EQ(result.status, 0);
}

// Started by a program called explorer.exe, as from the desktop, the tool
// explains itself, waits five seconds and ends.
TEST(Windows, RefusesToRunFromTheDesktop) {
  Sandbox sandbox;
  fs::copy_file(fs::path(QLANE_EXPLORER), fs::path(sandbox.at("explorer.exe")));
  auto started = std::chrono::steady_clock::now();
  RunResult result = runProgram({sandbox.at("explorer.exe"), sandbox.binary(), "--list"});
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.out, kCreatingConfig);
  EXPECT_EQ(result.err,
            "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

// A script past its limit is ended with everything it started (its job),
// the output so far is shown and the run goes on.
TEST(Windows, TimeLimitEndsTheScriptsJob) {
  Sandbox sandbox;
  sandbox.write("config/app/config.yml", "timeout: 2s\n");
  sandbox.write("config/app/a/start.bat",
                "@echo off\r\necho before\r\n"
                "start /b cmd /c \"ping -n 9 127.0.0.1 >nul & echo late > late.txt\"\r\n"
                "ping -n 30 127.0.0.1 >nul\r\necho never\r\n");
  sandbox.write("config/app/b/start.bat", "@echo off\r\necho next\r\n");
  RunResult result = sandbox.run({"app", "start"});
  EXPECT_EQ(result.out, "▸ app\n"
                        "├─ ⏳ a start\n" +
                            red("├─ ✗ a start: time limit exceeded (2s)") +
                            "│    before\n"
                            "└─ ⏳ b start\n"
                            "└─ ✓ b start\n"
                            "     next\n");
  EXPECT_EQ(result.status, 1);
  // The background command would have written its file by now, 8 s after
  // it started; the limit and the grace take 5 s.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  EXPECT_FALSE(fs::exists(sandbox.at("config/app/a/late.txt")));
  EXPECT_FALSE(fs::exists(sandbox.at("late.txt")));
}

// A script name is one file name: a drive's ":" and either slash are
// refused before any lookup.
TEST(Windows, RefusesScriptNamesWithAPathInThem) {
  Sandbox sandbox;
  sandbox.write("config/app/m/run/deploy.bat", "@echo off\r\necho deployed\r\n");
  for (const std::string& name : {std::string("C:deploy"), std::string("run\\deploy"),
                                  std::string("../m/run/deploy")}) {
    SCOPED_TRACE(name);
    RunResult result = sandbox.run({"app", "run", name});
    EXPECT_EQ(result.out, "▸ app\n└─ ⏳ m run " + name + "\n" +
                              red("└─ ✗ m run " + name + ": bad script name " +
                                  quotedText(name)));
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(sandbox.run({"app", "run", "deploy"}).status, 0);
}

// Checks side by side under one wait report exactly what one at a time
// reports: passing, failing, slow, a module without a check script, a long
// output and a check past its limit.
TEST(Windows, ChecksSideBySideReportAsOneAtATime) {
  Sandbox sandbox;
  sandbox.write("config/app/a/check.bat", "@echo off\r\necho fine\r\n");
  sandbox.write("config/app/b/check.bat", "@echo off\r\necho bad\r\nexit /b 3\r\n");
  sandbox.write("config/app/c/config.yml", "name: Missing\n");
  sandbox.write("config/app/d/check.bat", "@echo off\r\nping -n 2 127.0.0.1 >nul\r\n");
  sandbox.script("config/app/e/check.bat", "for /l %%i in (1,1,300) do @echo line %%i\r\n");
  // Long enough for cmd.exe to write its first line under Wine on a busy
  // machine, or the report would depend on the load.
  sandbox.write("config/app/f/config.yml", "timeout: 5s\n");
  sandbox.script("config/app/f/check.bat", "echo waiting\r\nping -n 30 127.0.0.1 >nul\r\n");
  const RunResult alone = sandbox.run({});
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.out.find("line 300"), std::string::npos);
  EXPECT_NE(alone.out.find("time limit exceeded (5s)"), std::string::npos);
  EXPECT_NE(alone.out.find("waiting"), std::string::npos);
  for (const char* jobs : {"4", "100"}) {
    SCOPED_TRACE(jobs);
    const RunResult together = sandbox.run({}, {"", {{"QLANE_CHECK_JOBS", jobs}}});
    EXPECT_EQ(together.out, alone.out);
    EXPECT_EQ(together.err, alone.err);
    EXPECT_EQ(together.status, alone.status);
  }
}

// Four checks that each wait two seconds take eight one after another; side
// by side they take about two.
TEST(Windows, ChecksSideBySideWaitTogether) {
  Sandbox sandbox;
  for (const char* module : {"a", "b", "c", "d"})
    sandbox.script("config/app/" + std::string(module) + "/check.bat",
                   "ping -n 3 127.0.0.1 >nul\r\necho done\r\n");
  auto timed = [&sandbox](const char* jobs, std::chrono::milliseconds& took) {
    const auto started = std::chrono::steady_clock::now();
    RunResult result = sandbox.run({"app", "check"}, {"", {{"QLANE_CHECK_JOBS", jobs}}});
    took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    return result;
  };
  std::chrono::milliseconds inTurn, sideBySide;
  const RunResult one = timed("1", inTurn);
  const RunResult four = timed("4", sideBySide);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(four.out, one.out);
  EXPECT_LT(sideBySide * 2, inTurn) << sideBySide.count() << " ms side by side, "
                                    << inTurn.count() << " ms in turn";
}

// A server on 127.0.0.1 that takes connections and never says a word: a
// TLS client's handshake waits for its answer until the client gives up.
class SilentListener {
 public:
  SilentListener() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::listen(listener_, 8) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] {
      SOCKET accepted;
      while ((accepted = ::accept(listener_, nullptr, nullptr)) != INVALID_SOCKET)
        held_.push_back(accepted);
    });
  }
  ~SilentListener() {
    ::closesocket(listener_);
    accepting_.join();
    for (SOCKET socket : held_)
      ::closesocket(socket);
    ::WSACleanup();
  }

  int port() const { return port_; }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::vector<SOCKET> held_;
  std::thread accepting_;
};

// Each target's duration in a result record, in the targets' order.
std::vector<long> durations(const std::string& record) {
  std::vector<long> found;
  const std::regex duration(R"("durationMs": (\d+))");
  for (auto it = std::sregex_iterator(record.begin(), record.end(), duration);
       it != std::sregex_iterator(); ++it)
    found.push_back(std::stol((*it)[1]));
  return found;
}

// The HTTP transfers have a thread of their own: a handshake that waits for
// its server holds up no other check, and its own limit still ends it.
TEST(Windows, StalledHandshakeHoldsUpNoOtherCheck) {
  SilentListener server;
  ASSERT_NE(server.port(), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  Sandbox sandbox;
  sandbox.write("config/app/a/config.yml", "check-url: " + url + "\n");
  sandbox.write("config/app/b/config.yml", "timeout: 1s\n");
  sandbox.script("config/app/b/check.bat", "ping -n 30 127.0.0.1 >nul\r\n");
  const std::string record = sandbox.at("record.json");
  const RunResult result = sandbox.run(
      {"app", "check"}, {"", {{"QLANE_CHECK_JOBS", "2"}, {"QLANE_RESULT_FILE", record}}});
  EXPECT_EQ(result.out, "▸ app\n"
                        "├─ ⏳ a check\n" +
                            red("├─ ✗ a check: Get " + quotedText(url) +
                                ": context deadline exceeded") +
                            "└─ ⏳ b check\n" +
                            red("└─ ✗ b check: time limit exceeded (1s)"));
  EXPECT_EQ(result.status, 1);
  std::ifstream written(record, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  const std::vector<long> took = durations(text);
  ASSERT_EQ(took.size(), 2u);
  // The URL check waits out its ten seconds; the script's limit and the
  // grace take at most five.
  EXPECT_GE(took[0], 9900);
  EXPECT_LT(took[1], 6000);
}

}  // namespace
