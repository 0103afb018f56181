#include "file_replacement.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "disk.h"
#include "interrupt.h"
#include "testkit.h"

#ifdef _WIN32
#include <windows.h>

#include <sddl.h>

#include <thread>

#include "win32_text.h"
#else
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

// The names in `folder`, to show that no temporary file stays behind.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> found;
  for (const FolderEntry& entry : listFolder(folder).entries)
    found.push_back(entry.name);
  return found;
}

TEST(FileReplacementTest, ReplacesAFileWholeAndLeavesNothingElse) {
  TempFolder folder;
  const std::string path = folder.write("record.json", std::string(100000, 'x'));
  ASSERT_EQ(replaceFileWith(path, FileAccess::kOwnerOnly, "{}\n"), std::nullopt);
  EXPECT_EQ(readWholeFile(path), "{}\n");
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"record.json"});
}

// Content given in pieces larger and smaller than any buffer arrives whole
// and in order.
TEST(FileReplacementTest, ContentInPiecesArrivesWhole) {
  TempFolder folder;
  const std::string path = folder.at("metrics.prom");
  std::string expected;
  ASSERT_EQ(replaceFile(path, FileAccess::kEveryoneReads,
                        [&expected](ContentSink& file) {
                          for (size_t size : {size_t{1}, size_t{70000}, size_t{3}, size_t{200000}}) {
                            const std::string piece(size, static_cast<char>('a' + size % 26));
                            file.write(piece);
                            expected += piece;
                          }
                          EXPECT_FALSE(file.stopped());
                        }),
            std::nullopt);
  EXPECT_EQ(readWholeFile(path), expected);
}

// The new file's name is short, so that a final name as long as a folder
// allows still works, in a folder whose path is long too.
TEST(FileReplacementTest, AFinalNameOfTheLongestLengthWorks) {
  TempFolder folder;
  const std::string path = folder.folder(std::string(200, 'f')) + "/" + std::string(250, 'r');
  ASSERT_EQ(replaceFileWith(path, FileAccess::kOwnerOnly, "{}"), std::nullopt);
  EXPECT_EQ(readWholeFile(path), "{}");
}

#ifndef _WIN32
TEST(FileReplacementTest, TheModeIsExactWhateverTheUmask) {
  const std::pair<FileAccess, mode_t> cases[] = {{FileAccess::kOwnerOnly, 0600},
                                                 {FileAccess::kEveryoneReads, 0644}};
  for (const auto& [access, mode] : cases) {
    TempFolder folder;
    const std::string path = folder.write("record.json", "old", 0666);
    const mode_t old = ::umask(access == FileAccess::kOwnerOnly ? 0 : 077);
    Error error = replaceFileWith(path, access, "new");
    ::umask(old);
    ASSERT_EQ(error, std::nullopt);
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, mode);
  }
}

// What stands at the path is refused before and when the new file would
// take its place, and stays as it was.
TEST(FileReplacementTest, RefusesWhatIsNotARegularFile) {
  TempFolder folder;
  const std::string fifo = folder.at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string target = folder.write("target", "kept");
  folder.link(target, "link");
  const std::string socket = folder.at("socket");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "a FIFO"},
      {folder.at("link"), "a symbolic link"},
      {folder.folder("folder"), "a folder"},
      {socket, "a socket"},
      {"/dev/null", "a device"},
  };
  for (const auto& [path, kind] : cases) {
    const std::string refusal = "refusing to write " + path + ": it is " + kind +
                                ", not a regular file";
    EXPECT_EQ(checkReplaceable(path), refusal);
    EXPECT_EQ(replaceFileWith(path, FileAccess::kOwnerOnly, "{}"), refusal);
  }
  ::close(fd);
  EXPECT_EQ(readWholeFile(target), "kept");
  struct stat status;
  ASSERT_EQ(::lstat(folder.at("link").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(names(folder.path()),
            (std::vector<std::string>{"fifo", "folder", "link", "socket", "target"}));
  EXPECT_EQ(checkReplaceable(folder.at("missing")), std::nullopt);
  EXPECT_EQ(checkReplaceable(target), std::nullopt);
}

// Root must not take over, or take away, another user's file.
TEST(FileReplacementTest, RootRefusesAnotherUsersFile) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root";
  TempFolder folder;
  const std::string theirs = folder.write("theirs.json", "kept");
  uid_t unused = 64999;
  while (::getpwuid(unused) != nullptr)
    --unused;
  ASSERT_EQ(::chown(theirs.c_str(), unused, 0), 0);
  const std::string refusal =
      "refusing to write " + theirs + " as root: it belongs to uid " + std::to_string(unused);
  EXPECT_EQ(checkReplaceable(theirs), refusal);
  EXPECT_EQ(replaceFileWith(theirs, FileAccess::kOwnerOnly, "{}"), refusal);
  EXPECT_EQ(readWholeFile(theirs), "kept");
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"theirs.json"});
}

// Root reaches the file's folder without following a link: a folder that
// whoever may write above it swapped for a link is refused, named, and
// what the link leads to stays as it was.
TEST(FileReplacementTest, RootRefusesALinkOnTheWayToTheFile) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root";
  TempFolder folder;
  const std::string kept = folder.write("elsewhere/record.json", "kept", 0600);
  folder.folder("elsewhere/deeper");
  folder.link(folder.at("elsewhere"), "swapped");
  for (const std::string& path : {folder.at("swapped/record.json"),
                                  folder.at("swapped/deeper/record.json")}) {
    const std::string refusal =
        "refusing to write " + path + " as root: " + folder.at("swapped") + " is a symbolic link";
    EXPECT_EQ(checkReplaceable(path), refusal);
    EXPECT_EQ(replaceFileWith(path, FileAccess::kEveryoneReads, "{}"), refusal);
  }
  EXPECT_EQ(readWholeFile(kept), "kept");
  EXPECT_EQ(names(folder.at("elsewhere")), (std::vector<std::string>{"deeper", "record.json"}));
}

// A writer killed while it writes (SIGKILL cannot be held back) leaves
// nothing behind: the new file has no name until it is whole.
TEST(FileReplacementTest, AKilledWriterLeavesNothing) {
  TempFolder folder;
  const std::string path = folder.write("record.json", "old");
  auto killedWhileWriting = [&] {
    replaceFile(path, FileAccess::kOwnerOnly, [](ContentSink& file) {
      file.write(std::string(1 << 20, 'x'));
      ::raise(SIGKILL);
    });
  };
  EXPECT_EXIT(killedWhileWriting(), ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(readWholeFile(path), "old");
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"record.json"});
}

// Where a new file must be named at once, a writer killed at the wrong time
// leaves its temporary file; the next write in the folder removes those of
// its own user that no writer holds and that are old enough that no writer
// is still about to lock them.
TEST(FileReplacementTest, TheNextWriteRemovesWhatKilledWritersLeft) {
  TempFolder folder;
  const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  struct Case {
    std::string name;
    bool old;
    bool stays;
  } cases[] = {
      {".qlane-abcdefgh2345", true, false},
      {".qlane-abcdefgh2346", false, true},    // a writer may be about to lock it
      {".qlane-abcdefgh2347", true, true},     // locked below: a writer at work
      {".qlane-short", true, true},            // not a name the tool makes
      {".qlane-ABCDEFGH2345", true, true},
      {"record.json.bak", true, true},
  };
  for (const Case& c : cases) {
    const std::string path = folder.write(c.name, "partial", 0600);
    if (c.old) {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), anHourAgo, 0), 0);
    }
  }
  const int held = ::open(folder.at(".qlane-abcdefgh2347").c_str(), O_WRONLY | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
  ASSERT_EQ(replaceFileWith(folder.at("record.json"), FileAccess::kOwnerOnly, "{}"),
            std::nullopt);
  ::close(held);
  for (const Case& c : cases)
    EXPECT_EQ(pathKind(folder.at(c.name)) != PathKind::kMissing, c.stays) << c.name;
  // Root leaves another user's alone, as in /tmp.
  if (::geteuid() == 0) {
    const std::string theirs = folder.write(".qlane-abcdefgh2348", "partial", 0600);
    ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, theirs.c_str(), anHourAgo, 0), 0);
    ASSERT_EQ(replaceFileWith(folder.at("record.json"), FileAccess::kOwnerOnly, "{}"),
              std::nullopt);
    EXPECT_NE(pathKind(theirs), PathKind::kMissing);
  }
}

// An interruption while the file is written: the system's default ends the
// tool and leaves no new file behind. Where the tool counts interruptions,
// the run's own and a terminal's repeated hang-up leave the file to be
// written whole; only a new Ctrl-C again cuts it short, and leaves no new
// file either.
TEST(FileReplacementTest, OnlyANewHurriedStopCutsTheWriteShort) {
  TempFolder folder;
  const std::string path = folder.write("record.json", "old");
  const std::string large(1 << 20, 'x');
  auto writtenWith = [&](const std::vector<int>& signals) {
    return replaceFile(path, FileAccess::kOwnerOnly, [&](ContentSink& file) {
      file.write(large);
      for (int number : signals)
        ::raise(number);
      file.write(large);
    });
  };
  EXPECT_EXIT(writtenWith({SIGTERM}), ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(readWholeFile(path), "old");
  {
    InterruptHandlers handlers;
    EXPECT_EQ(writtenWith({SIGHUP, SIGHUP}), std::nullopt);
    EXPECT_EQ(readWholeFile(path), large + large);
    EXPECT_EQ(writtenWith({SIGINT}), "write " + path + ": interrupted");
    EXPECT_EQ(interruptionCount(), 3);
  }
  EXPECT_EQ(readWholeFile(path), large + large);
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"record.json"});
}
#endif

#ifdef _WIN32
// Wine lacks the rename that lets a reader keep the old file, and keeps no
// access list of its own: it maps one onto the file's mode.
bool underWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A reader of the old file (a monitoring agent, Get-Content -Wait) must not
// make the replacement fail: one that shares deletion keeps its old file
// (not under Wine, which refuses to replace an open file), one that does not
// is waited for a moment (Wine enforces that sharing too).
TEST(FileReplacementTest, AReaderOfTheOldFileDoesNotStopTheReplacement) {
  TempFolder folder;
  const std::string path = folder.write("record.json", "old");
  std::vector<DWORD> sharings = {FILE_SHARE_READ};
  if (!underWine())
    sharings.push_back(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  for (DWORD sharing : sharings) {
    HANDLE reader = ::CreateFileW(toLongPath(path).c_str(), GENERIC_READ, sharing, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // A reader without delete sharing lets go after a moment, well within
    // the time the replacement waits.
    std::thread release([&] {
      if (sharing == FILE_SHARE_READ) {
        ::Sleep(300);
        ::CloseHandle(reader);
      }
    });
    const std::string content = "new " + std::to_string(sharing);
    EXPECT_EQ(replaceFileWith(path, FileAccess::kOwnerOnly, content), std::nullopt);
    release.join();
    if (sharing != FILE_SHARE_READ)
      ::CloseHandle(reader);
    EXPECT_EQ(readWholeFile(path), content);
  }
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"record.json"});
}

// The owner, SYSTEM and the Administrators may use the new file; every user
// may read it only when asked for.
TEST(FileReplacementTest, TheAccessListNamesTheOwnerSystemAndAdministrators) {
  TempFolder folder;
  for (FileAccess access : {FileAccess::kOwnerOnly, FileAccess::kEveryoneReads}) {
    const std::string path = folder.at("file");
    ASSERT_EQ(replaceFileWith(path, access, "{}"), std::nullopt);
    DWORD size = 0;
    const std::wstring wide = toLongPath(path);
    ::GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::string descriptor(size, '\0');
    ASSERT_TRUE(::GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(),
                                   size, &size));
    wchar_t* text = nullptr;
    ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::string sddl = toUtf8(text);
    ::LocalFree(text);
    EXPECT_EQ(sddl.find(";;;WD)") != std::string::npos, access == FileAccess::kEveryoneReads)
        << sddl;
    if (underWine())
      continue;
    EXPECT_NE(sddl.find("D:P"), std::string::npos) << sddl;
    EXPECT_NE(sddl.find(";;;SY)"), std::string::npos) << sddl;
    EXPECT_NE(sddl.find(";;;BA)"), std::string::npos) << sddl;
  }
}
#endif

TEST(FileReplacementTest, FailureNamesTheFileAndLeavesTheFolderAsItWas) {
  TempFolder folder;
  const std::string missing = folder.at("missing/record.json");
  ASSERT_EQ(replaceFileWith(missing, FileAccess::kOwnerOnly, "{}"),
            "create " + missing + ": " + missingFolderCause());
  EXPECT_TRUE(names(folder.path()).empty());
}

}  // namespace
