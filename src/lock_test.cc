/*
 * Checks the choices of mode, folder and file name as tables of cases, and the locking itself on
 * real files under a temporary folder. The folder check runs against a TrustSystem built from
 * lambdas, so it needs neither root nor real owners. The lock tests share a fixture whose
 * attempt() makes one fresh try at the same module; a lock lasts as long as the object that holds
 * it, so the scope of each result matters. The last test forks, to see a lock held by another
 * process.
 */
#include "lock.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <map>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

TEST(LockModeTest, ReadsTheVariable) {
  const std::pair<std::optional<std::string>, LockMode> cases[] = {
      {std::nullopt, LockMode::kNone}, {"", LockMode::kNone},     {"none", LockMode::kNone},
      {"wait", LockMode::kWait},       {"fail", LockMode::kFail},
  };
  for (const auto& [value, mode] : cases) {
    const LockModeOrError parsed = parseLockMode(value);
    EXPECT_FALSE(parsed.error) << value.value_or("(unset)");
    EXPECT_EQ(parsed.mode, mode) << value.value_or("(unset)");
  }
  // Matching is exact: case, blanks and line feeds count, and a list is not split. The mode is
  // kNone beside the error, the same as for "none", so a caller has to look at the error to tell
  // them apart.
  for (const std::string bad : {"WAIT", "1", "yes", " wait", "wait\n", "fail,wait"}) {
    const LockModeOrError parsed = parseLockMode(bad);
    EXPECT_EQ(parsed.mode, LockMode::kNone) << bad;
    EXPECT_TRUE(parsed.error) << bad;
  }
  EXPECT_EQ(parseLockMode("maybe").error, "bad QLANE_LOCK \"maybe\"");
}

// The folder and its rule are POSIX's; Windows keeps the locks in the
// user's profile.
#ifndef _WIN32
TEST(LockFolderTest, RootSharesOneFolderAndUsersHaveTheirOwn) {
  struct Case {
    bool asRoot;
    std::optional<std::string> runtime, override;
    std::string folder, error;
  };
  const std::string unset = "no folder for the locks: XDG_RUNTIME_DIR is not set "
                            "(or set QLANE_LOCK_FOLDER)";
  // Folder and error are both compared in each case, so a failure must also leave the folder
  // empty. The case with a trailing slash expects a single slash before "qlane", and its empty
  // override expects to be treated as unset.
  const Case cases[] = {
      {true, std::nullopt, std::nullopt, "/run/qlane", ""},
      // A root session's runtime folder is its own: root runs from a timer
      // and from a console must meet in one folder.
      {true, "/run/user/0", std::nullopt, "/run/qlane", ""},
      {false, "/run/user/1000", std::nullopt, "/run/user/1000/qlane", ""},
      {false, "/run/user/1000/", "", "/run/user/1000/qlane", ""},
      {true, std::nullopt, "/srv/locks", "/srv/locks", ""},
      {false, "/run/user/1000", "/srv/locks", "/srv/locks", ""},
      {false, std::nullopt, std::nullopt, "", unset},
      {false, "", std::nullopt, "", unset},
      {false, "run/user", std::nullopt, "",
       "no folder for the locks: XDG_RUNTIME_DIR \"run/user\" is not an absolute path"},
      {true, std::nullopt, "locks", "",
       "bad QLANE_LOCK_FOLDER \"locks\": not an absolute path"},
  };
  for (const Case& c : cases) {
    const LockFolderOrError chosen = chooseLockFolder(c.asRoot, c.runtime, c.override);
    EXPECT_EQ(chosen.folder, c.folder) << c.runtime.value_or("-") << c.override.value_or("-");
    EXPECT_EQ(chosen.error.value_or(""), c.error);
  }
}

// A folder another user could write would let that user hold every lock, or
// swap a lock file and let two runs change a module at once.
TEST(LockFolderTest, RefusesAFolderOthersCouldWrite) {
  struct Case {
    bool asRoot;
    FileStatus folder;
    std::string error;  // after "refusing the lock folder /r/qlane: "; empty: accepted
  };
  // The first four values are isLink, isFolder, mode and owner. This entry stands for both "/" and
  // "/r", so that a refusal can only come from "/r/qlane".
  const FileStatus rootFolder{false, true, 0755, 0, 0};
  // The link also has isFolder false and mode 0777, so its message shows that the link test runs
  // before the others. Mode 0777 is worded differently for root because that answer comes from
  // distrustOf.
  const Case cases[] = {
      {false, {false, true, 0700, 1000, 1000}, ""},
      {false, {false, true, 0755, 1000, 1000}, ""},
      {false, {false, true, 0770, 1000, 1000}, "/r/qlane is writable by other users (mode 0770)"},
      {false, {false, true, 0700, 1001, 1000}, "/r/qlane belongs to user 1001"},
      {false, {true, false, 0777, 1000, 1000}, "/r/qlane is a symbolic link"},
      {false, {false, false, 0600, 1000, 1000}, "/r/qlane is not a folder"},
      {true, {false, true, 0700, 0, 0}, ""},
      {true, {false, true, 0777, 0, 0}, "/r/qlane is writable by every user (mode 0777)"},
      {true, {false, true, 0700, 1000, 1000}, "/r/qlane belongs to"},
  };
  for (const Case& c : cases) {
    TrustSystem system;
    system.asRoot = c.asRoot;
    system.toolFolder = "/opt/qlane";
    std::map<std::string, FileStatus> entries = {{"/", rootFolder}, {"/r", rootFolder},
                                                 {"/r/qlane", c.folder}};
    // The lambda keeps its own copy of the entries. A path outside the three has no status, which
    // reads as one that cannot be looked up.
    system.status = [entries](const std::string& path) -> std::optional<FileStatus> {
      auto found = entries.find(path);
      if (found == entries.end())
        return std::nullopt;
      return found->second;
    };
    system.resolved = [](const std::string& path) { return path; };
    system.currentFolder = [] { return std::string("/"); };
    system.userName = [](unsigned user) { return user == 0 ? "root" : "u" + std::to_string(user); };
    system.primaryGroup = [](unsigned user) { return user; };
    system.groupName = [](unsigned group) { return "g" + std::to_string(group); };
    system.groupMembers = [](unsigned) { return std::vector<std::string>{}; };
    // User 1000 is passed in the root cases too, where lockFolderRefusal does not use it.
    const Error refused = lockFolderRefusal("/r/qlane", system, 1000);
    if (c.error.empty()) {
      EXPECT_FALSE(refused) << *refused;
    } else {
      ASSERT_TRUE(refused) << c.error;
      // rfind from position 0 can only match at the start, so this is a prefix test. The case that
      // ends in "belongs to" relies on it, as the owner's wording may follow.
      EXPECT_EQ(refused->rfind("refusing the lock folder /r/qlane: " + c.error, 0), 0) << *refused;
    }
  }
}

#endif

TEST(LockFileNameTest, IsOneNameInTheFolderWhateverThePath) {
  // The name is made from the bytes as given: a trailing slash yields another name. That is why
  // the path must be resolved before it gets here, or one module would have two locks.
  const std::string paths[] = {"/srv/app/web", "/srv/app/web/", "/srv/app/../../etc/passwd",
                               "C:\\Apps\\web", "/srv/app/we\nb", ""};
  std::vector<std::string> names;
  for (const std::string& path : paths) {
    const std::string name = lockFileName(path);
    // Sixteen hexadecimal digits and the five characters of ".lock" make 21. The first character
    // outside the digits is then the dot at index 16, which rules out a slash or a line feed from
    // the path.
    EXPECT_EQ(name.size(), 21u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << name;
    EXPECT_EQ(name.substr(16), ".lock");
    for (const std::string& earlier : names)
      EXPECT_NE(name, earlier);
    names.push_back(name);
  }
  // The name must depend on the path alone, since separate runs have to arrive at the same file.
  EXPECT_EQ(lockFileName("/srv/app/web"), names.front());
}

// Two opens of a lock file exclude each other even inside one process, as
// two runs of the tool do.
class ModuleLockTest : public testing::Test {
 protected:
  ModuleLockTest() : locks_(temp_.folder("locks")), module_(temp_.folder("app/web")) {}

  LockTry attempt() const { return tryModuleLock(locks_, module_); }

  // Must stay declared before the two paths: members are initialised in this order, and both
  // initialisers call temp_. It is also destroyed after them.
  TempFolder temp_;
  std::string locks_;
  std::string module_;
};

TEST_F(ModuleLockTest, OneHolderAtATimeUntilItLetsGo) {
  // `first` keeps the lock until it is overwritten below, so the tries in between meet a held
  // lock.
  LockTry first = attempt();
  ASSERT_FALSE(first.error) << *first.error;
  EXPECT_TRUE(first.lock.held());
  EXPECT_FALSE(first.busy);

  LockTry second = attempt();
  EXPECT_FALSE(second.error);
  EXPECT_TRUE(second.busy);
  EXPECT_FALSE(second.lock.held());
  // Another module has a lock of its own.
  EXPECT_FALSE(tryModuleLock(locks_, temp_.folder("app/api")).busy);
  // The same folder by another path is the same module.
  EXPECT_TRUE(tryModuleLock(locks_, temp_.at("app/api/../web")).busy);

  // Assigning an empty lock lets go of the held one through the move assignment, without waiting
  // for the end of the scope.
  first.lock = ModuleLock();
  EXPECT_TRUE(attempt().lock.held());
}

TEST_F(ModuleLockTest, FailsAtOnceOrWaitsUntilTheHolderLetsGo) {
  struct Case {
    LockMode mode;
    int pausesBeforeRelease;  // -1: the wait is interrupted at the first pause
    std::string error;
    int waitingCalls, pauses;
  };
  // Read as mode, pauses, error, calls of `waiting`, calls of `pause`. The 0 pauses of kFail are
  // never acted on, because that mode returns before the first pause.
  const Case cases[] = {
      {LockMode::kFail, 0, "locked by", 0, 0},
      {LockMode::kWait, 3, "", 1, 3},
      {LockMode::kWait, -1, "interrupted", 1, 1},
  };
  for (const Case& c : cases) {
    // An optional, so that the pause callback can release the lock with reset(). `holder` and
    // `taken` both end with the round, which leaves the module free for the next case.
    std::optional<ModuleLock> holder = attempt().lock;
    ASSERT_TRUE(holder->held());
    int waitingCalls = 0;
    int pauses = 0;
    LockOrError taken = takeModuleLock(
        c.mode, locks_, module_, [&](long long) { ++waitingCalls; },
        [&] {
          ++pauses;
          if (c.pausesBeforeRelease < 0)
            return false;
          // On the third pause the holder lets go, and the fourth try takes the lock.
          if (pauses == c.pausesBeforeRelease)
            holder.reset();
          return true;
        });
    // Compares only as many characters as the case gives, because the text after "locked by"
    // varies. For an empty expected error this always holds, so success is proved by held() on the
    // next line.
    EXPECT_EQ(taken.error.value_or("").substr(0, c.error.size()), c.error);
    EXPECT_EQ(taken.lock.held(), c.error.empty());
    EXPECT_EQ(waitingCalls, c.waitingCalls);
    EXPECT_EQ(pauses, c.pauses);
  }
}

TEST_F(ModuleLockTest, AMissingModuleFolderCannotBeLocked) {
  const LockTry missing = tryModuleLock(locks_, temp_.at("app/gone"));
  ASSERT_TRUE(missing.error);
  // The message names the module folder, not a lock file.
  EXPECT_EQ(missing.error->rfind("lock " + temp_.at("app/gone") + ": ", 0), 0) << *missing.error;
}

#ifndef _WIN32
// Another process holds the lock: the system names it, and releases the lock
// when that process is killed.
TEST_F(ModuleLockTest, AnotherProcessIsNamedAndAKilledHolderReleases) {
  // The pipe puts the two processes in order: the parent must not try the lock before the child
  // has it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child takes the lock after the fork, so the lock is its own. Each way out of this block is
  // _exit, so the child never runs on into the parent's half of the test.
  if (child == 0) {
    LockTry held = attempt();
    const char mark = held.lock.held() ? '1' : '0';
    if (::write(ready[1], &mark, 1) != 1)
      ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char mark = 0;
  // Blocks until the child has tried. With the parent's write end closed, a child that dies early
  // gives end of file and a failed assertion, not a hang.
  ASSERT_EQ(::read(ready[0], &mark, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(mark, '1');

  // The empty callbacks would throw if called; kFail returns before either is needed.
  LockOrError refused = takeModuleLock(LockMode::kFail, locks_, module_, {}, {});
  EXPECT_EQ(refused.error, "locked by pid " + std::to_string(child));

  ::kill(child, SIGKILL);
  int status = 0;
  // Waiting for the child makes sure that it is gone, and its lock with it, before the next try.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(attempt().lock.held());
}
#endif

}  // namespace
