#ifndef QLANE_SHARED_LIBRARY_POSIX_H_
#define QLANE_SHARED_LIBRARY_POSIX_H_

#include <string>

#include "error.h"

// A shared library opened at its first use rather than at start: most runs
// never need it, and the loader's cost of mapping it and everything it
// depends on would fall on every start of the tool. Once every entry point
// has been found the library stays loaded for the life of the process.
class SharedLibrary {
 public:
  // Opens `fileName` (for example "libcurl.so.4"); error() says why not.
  explicit SharedLibrary(const char* fileName);
  // Closes the library unless every step succeeded.
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Looks `symbol` up and stores it in `slot`, unless an earlier step
  // failed. A missing symbol is the error from then on.
  template <typename Function>
  void need(const char* symbol, Function** slot) {
    if (void* address = find(symbol))
      *slot = reinterpret_cast<Function*>(address);
  }

  // Nothing once the library is open and holds every symbol asked for;
  // else "cannot load FILE: REASON", REASON the loader's own or "missing
  // symbol SYMBOL" for the first symbol it lacked.
  const Error& error() const { return error_; }

 private:
  void* find(const char* symbol);

  std::string fileName_;
  void* handle_ = nullptr;
  Error error_;
};

#endif  // QLANE_SHARED_LIBRARY_POSIX_H_
