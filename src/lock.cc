/*
 * Decides from the settings whether a run takes module locks, which folder holds them and whether
 * that folder is fit for it, then turns single lock attempts into a failure or a wait. Choosing a
 * mode, a folder or a file name uses the arguments alone, and the folder check reads file status
 * through the TrustSystem passed in. takeModuleLock loops over tryModuleLock and moves the lock it
 * wins out to the caller, so a handle has one owner at a time.
 */
#include "lock.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "paths.h"
#include "quote.h"

namespace {

std::string lockedBy(long long holder) {
  if (holder <= 0)
    return "locked by another process";
  return "locked by pid " + std::to_string(holder);
}

bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string octalMode(unsigned mode) {
  // The mask leaves twelve bits, at most four octal digits, so the text fits: 0100770 becomes
  // "0770".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// The folder itself, for a user other than root.
std::optional<std::string> ownFolderRefusal(const std::string& folder, const TrustSystem& system,
                                            unsigned user) {
  const std::optional<FileStatus> status = system.status(folder);
  if (!status)
    return "cannot be read";
  // Tested before isFolder, so that a link is reported as a link and not as "not a folder".
  if (status->isLink)
    return "is a symbolic link";
  if (!status->isFolder)
    return "is not a folder";
  if (status->owner != user)
    return "belongs to user " + std::to_string(status->owner);
  // 022 is the write bit of the group and of others: 0755 & 022 is 0 and passes, 0770 & 022 is 020
  // and is refused.
  if ((status->mode & 022) != 0)
    return "is writable by other users (mode " + octalMode(status->mode) + ")";
  return std::nullopt;
}

}  // namespace

// The source is left with kNoHandle, so its destructor has no claim on the handle that moved.
ModuleLock::ModuleLock(ModuleLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

ModuleLock& ModuleLock::operator=(ModuleLock&& other) noexcept {
  // `gone` takes over the lock held so far and lets go of it at the end of this function, once the
  // new handle is in place.
  ModuleLock gone(std::move(*this));
  handle_ = std::exchange(other.handle_, kNoHandle);
  return *this;
}

LockModeOrError parseLockMode(const std::optional<std::string>& value) {
  // The comparisons are exact, so "WAIT" or "wait" with a line feed falls through to the error
  // below.
  if (!value || value->empty() || *value == "none")
    return {LockMode::kNone, std::nullopt};
  if (*value == "wait")
    return {LockMode::kWait, std::nullopt};
  if (*value == "fail")
    return {LockMode::kFail, std::nullopt};
  return {LockMode::kNone, "bad " + std::string(kLockVariable) + " " + quote(*value)};
}

LockFolderOrError chooseLockFolder(bool asRoot, const std::optional<std::string>& runtimeFolder,
                                   const std::optional<std::string>& override) {
  // The override wins for root too. An empty one counts as unset, but a relative one is an error
  // and does not fall back to the usual folder.
  if (override && !override->empty()) {
    if (!isAbsolute(*override))
      return {"", "bad " + std::string(kLockFolderVariable) + " " + quote(*override) +
                      ": not an absolute path"};
    return {*override, std::nullopt};
  }
  if (asRoot)
    return {"/run/qlane", std::nullopt};
  // Without a runtime folder of the user's there is no place that is the
  // user's alone and goes with the session; guessing one in a shared
  // folder would let another user hold the locks.
  if (!runtimeFolder || runtimeFolder->empty())
    return {"", "no folder for the locks: XDG_RUNTIME_DIR is not set (or set " +
                    std::string(kLockFolderVariable) + ")"};
  if (!isAbsolute(*runtimeFolder))
    return {"", "no folder for the locks: XDG_RUNTIME_DIR " + quote(*runtimeFolder) +
                    " is not an absolute path"};
  return {joinPath({*runtimeFolder, "qlane"}), std::nullopt};
}

Error lockFolderRefusal(const std::string& folder, const TrustSystem& system, unsigned user) {
  if (system.asRoot) {
    // distrustOf names the object at fault, which can be a folder above this one; the user's check
    // below can only blame the folder itself.
    if (std::optional<Distrust> distrust = distrustOf(folder, system))
      return "refusing the lock folder " + folder + ": " + distrust->object + " " +
             distrust->reason;
    return std::nullopt;
  }
  if (std::optional<std::string> reason = ownFolderRefusal(folder, system, user))
    return "refusing the lock folder " + folder + ": " + folder + " " + *reason;
  return std::nullopt;
}

std::string lockFileName(std::string_view realPath) {
  // 64-bit FNV-1a: names that never collide by accident. Two folders that
  // did would only share a lock.
  uint64_t hash = 14695981039346656037ull;
  // The bytes are taken as unsigned so that those above 127 do not change the upper bits by sign
  // extension. The product wraps modulo 2^64, and an empty path keeps the starting value, giving
  // "cbf29ce484222325.lock".
  for (unsigned char c : realPath) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.lock", static_cast<unsigned long long>(hash));
  return name;
}

LockOrError takeModuleLock(LockMode mode, const std::string& lockFolder,
                           const std::string& moduleFolder,
                           const std::function<void(long long holder)>& waiting,
                           const std::function<bool()>& pause) {
  // Keeps `waiting` to one call however many tries follow.
  bool told = false;
  while (true) {
    LockTry attempt = tryModuleLock(lockFolder, moduleFolder);
    // The error comes first: only without one does "not busy" mean that the lock was taken.
    if (attempt.error)
      return {ModuleLock(), std::move(attempt.error)};
    if (!attempt.busy)
      return {std::move(attempt.lock), std::nullopt};
    if (mode != LockMode::kWait)
      return {ModuleLock(), lockedBy(attempt.holder)};
    if (!told)
      waiting(attempt.holder);
    told = true;
    // Runs between two tries, so a holder that lets go during the third pause costs four tries,
    // three pauses and one call of `waiting`.
    if (!pause())
      return {ModuleLock(), "interrupted"};
  }
}
