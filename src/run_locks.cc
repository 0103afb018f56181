#include "run_locks.h"

#include "system.h"

RunLocks RunLocks::forRun(const cliRequest& request, bool dryRun) {
  RunLocks locks;
  const LockModeOrError mode = parseLockMode(environmentVariable(kLockVariable));
  if (mode.error) {
    locks.error_ = mode.error;
    return locks;
  }
  if (mode.mode == LockMode::kNone || request.action == "check" || dryRun)
    return locks;
  LockFolderOrError folder = prepareLockFolder();
  if (folder.error) {
    locks.error_ = std::move(folder.error);
    return locks;
  }
  locks.mode_ = mode.mode;
  locks.folder_ = std::move(folder.folder);
  return locks;
}

LockOrError RunLocks::take(const AppModule& module,
                           const std::function<void(long long holder)>& waiting,
                           const std::function<bool()>& pause) const {
  if (mode_ == LockMode::kNone)
    return {};
  return takeModuleLock(mode_, folder_, module.Folder, waiting, pause);
}
