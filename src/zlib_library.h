#ifndef QLANE_ZLIB_LIBRARY_H_
#define QLANE_ZLIB_LIBRARY_H_

#include <zlib.h>

#include "error.h"

// zlib as the gzip decoder reaches it: one table of the entry points it
// calls. This header is a platform seam: zlib_library-posix.cc opens the
// shared library at the first gzip answer, as the HTTP library is opened
// at the first URL check; a build that links zlib in fills the table with
// the functions' own addresses. Nothing outside gzip.cc calls zlib.
struct ZlibLibrary {
  // zlib's inflateInit2 is a macro over this entry point, which checks the
  // caller's view of the stream against the library's; startInflate calls
  // it as the macro would.
  int (*inflateInit2Entry)(z_streamp stream, int windowBits, const char* version, int size);
  int (*inflate)(z_streamp stream, int flush);
  int (*inflateEnd)(z_streamp stream);
  int (*inflateReset)(z_streamp stream);

  int startInflate(z_streamp stream, int windowBits) const {
    return inflateInit2Entry(stream, windowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  }
};

struct ZlibLibraryOrError {
  const ZlibLibrary* library = nullptr;
  Error error;
};

// The library's entry points, made ready by the first call. A library that
// cannot be had gives an error naming it and the step that failed, for
// example "cannot load libz.so.1: ..."; every later call hands back the
// same table or the same error without trying again.
ZlibLibraryOrError zlibLibrary();

#endif  // QLANE_ZLIB_LIBRARY_H_
