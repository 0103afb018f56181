#ifndef QLANE_WIN32_HANDLE_H_
#define QLANE_WIN32_HANDLE_H_

#include <windows.h>

#include <utility>

// Owns a handle of the Windows API and closes it when it goes, for the
// -win32 platform files only. Null and INVALID_HANDLE_VALUE both stand for
// no handle, as the calls that make handles disagree on which they return.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }

  HANDLE get() const { return handle_; }
  // Where a call that hands a handle back through a pointer puts it. Only
  // for a Handle that holds none yet.
  HANDLE* out() { return &handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Closes the handle, if any; false when closing failed, which may be
  // where a write is refused.
  bool close() {
    const bool closed = !valid() || ::CloseHandle(handle_);
    handle_ = nullptr;
    return closed;
  }

 private:
  HANDLE handle_;
};

#endif  // QLANE_WIN32_HANDLE_H_
