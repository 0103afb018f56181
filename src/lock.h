#ifndef QLANE_LOCK_H_
#define QLANE_LOCK_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "trust.h"

// Keeps two runs of the tool from changing one module at the same time: an
// advisory lock per module, on a file in a folder of the tool's own for the
// user, which the system releases when the tool ends however it ends. A
// platform seam: lock-posix.cc (open file description locks) and
// lock-win32.cc (LockFileEx) take and release the locks; the choices and
// the waiting live in lock.cc.

// The variable that asks for the locks, and the one that names their folder
// in place of the usual one.
inline constexpr char kLockVariable[] = "QLANE_LOCK";
inline constexpr char kLockFolderVariable[] = "QLANE_LOCK_FOLDER";

enum class LockMode {
  kNone,  // no lock is taken
  kWait,  // a module another run holds is waited for
  kFail,  // a module another run holds fails at once
};

struct LockModeOrError {
  LockMode mode = LockMode::kNone;
  // "bad QLANE_LOCK \"TEXT\""; `mode` is then kNone and nothing may run.
  Error error;
};

// Reads QLANE_LOCK's value: unset, empty or "none" take no lock; "wait" and
// "fail" as above. Touches nothing but the text.
LockModeOrError parseLockMode(const std::optional<std::string>& value);

// Where the locks live on POSIX: `override` (QLANE_LOCK_FOLDER) when set and not
// empty; otherwise as root "/run/qlane", shared by every root run whatever
// its session; otherwise "qlane" in `runtimeFolder` (XDG_RUNTIME_DIR), the
// user's own. Fails when none applies (no runtime folder, or one that is
// not an absolute path, or such an `override`). Touches nothing.
struct LockFolderOrError {
  std::string folder;
  Error error;
};
LockFolderOrError chooseLockFolder(bool asRoot, const std::optional<std::string>& runtimeFolder,
                                   const std::optional<std::string>& override);

// Why `folder` must not hold the locks, or nothing. As root, the trust rule
// (distrustOf) over the folder and every folder above it; otherwise the
// folder itself must be a folder, not a link, belong to `user` and be
// writable by no one else. Someone who could write it could hold every
// module's lock, or swap a lock file and let two runs in at once. The
// reason reads "refusing the lock folder FOLDER: OBJECT REASON".
Error lockFolderRefusal(const std::string& folder, const TrustSystem& system, unsigned user);

// The lock file's name for the module folder `realPath` (every link
// resolved): a hash of the path in hexadecimal and ".lock", so that no
// folder name can reach outside the lock folder, whatever it holds.
std::string lockFileName(std::string_view realPath);

// A lock held on one module. The system releases it when the object goes,
// and when the tool ends; scripts the tool starts never inherit it.
class ModuleLock {
 public:
  ModuleLock() = default;
  explicit ModuleLock(std::intptr_t handle) : handle_(handle) {}
  ModuleLock(ModuleLock&& other) noexcept;
  ModuleLock& operator=(ModuleLock&& other) noexcept;
  ~ModuleLock();
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;

  bool held() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

// Makes the lock folder chosen for this tool (see chooseLockFolder, from
// the environment) when it is missing, readable and writable by the user
// alone, and checks it (see lockFolderRefusal). Its path, or why there is
// none: "create FOLDER: CAUSE", or a refusal.
LockFolderOrError prepareLockFolder();

// One try at the lock of the module folder `moduleFolder`, in `lockFolder`.
struct LockTry {
  // Held when the lock was taken.
  ModuleLock lock;
  // Another process holds it; `holder` is that process's id when the
  // system tells it, 0 otherwise.
  bool busy = false;
  long long holder = 0;
  // The lock could not be tried: "lock FILE: CAUSE" and the like.
  Error error;
};
LockTry tryModuleLock(const std::string& lockFolder, const std::string& moduleFolder);

// Takes the module's lock in `mode` (not kNone): at once when it is free.
// Held by another run: kFail fails with "locked by pid N" ("locked by
// another process" when the holder is unknown); kWait calls `waiting` with
// the holder's id (0 when unknown) once, then tries again each time
// `pause` returns true, and fails with "interrupted" as soon as it returns
// false. `pause` waits a little, and returns false when the operator
// interrupted the run.
struct LockOrError {
  ModuleLock lock;
  Error error;
};
LockOrError takeModuleLock(LockMode mode, const std::string& lockFolder,
                           const std::string& moduleFolder,
                           const std::function<void(long long holder)>& waiting,
                           const std::function<bool()>& pause);

#endif  // QLANE_LOCK_H_
