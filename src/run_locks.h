#ifndef QLANE_RUN_LOCKS_H_
#define QLANE_RUN_LOCKS_H_

#include <functional>
#include <string>

#include "app_module.h"
#include "error.h"
#include "lock.h"
#include "request.h"

// The module locks of one run of a request (see lock.h): none unless the
// caller asks for them with QLANE_LOCK, and never for a check or a plan,
// which change nothing.
class RunLocks {
 public:
  // Reads QLANE_LOCK and, when the run takes locks, makes the lock folder
  // ready. The error of a bad value or an unusable folder ends the run
  // before anything runs.
  static RunLocks forRun(const cliRequest& request, bool dryRun);

  // "bad QLANE_LOCK ..." or the lock folder's error; nothing otherwise.
  const Error& error() const { return error_; }

  // Takes the lock of `module` for its action (nothing to take when the run
  // takes none). While the lock is busy in wait mode, `waiting` is called
  // once with the holder's process id (0 when unknown), and `pause` between
  // tries (see takeModuleLock).
  LockOrError take(const AppModule& module, const std::function<void(long long holder)>& waiting,
                   const std::function<bool()>& pause) const;

 private:
  LockMode mode_ = LockMode::kNone;
  std::string folder_;
  Error error_;
};

#endif  // QLANE_RUN_LOCKS_H_
