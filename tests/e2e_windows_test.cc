// The Windows build's own edges, through the built qlane.exe: the help
// screen's bytes, the command line taken as UTF-16, folder listings through
// the wide API, and the desktop check with a parent named explorer.exe.

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;

std::string red(const std::string& line) { return kRedSeq + line + "\n" + kResetSeq; }

const std::string kCreatingConfig = "No config folder found, creating new...\n";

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

}  // namespace
