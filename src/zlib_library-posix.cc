/*
 * Looks up zlib's entry points in libz.so.1 on first use and hands each caller the same table or
 * error.
 */
#include "zlib_library.h"

#include "shared_library-posix.h"

namespace {

ZlibLibraryOrError load() {
  // Static, because the returned pointer refers to it after load has ended.
  static ZlibLibrary table;
  SharedLibrary library("libz.so.1");
  library.need("inflateInit2_", &table.inflateInit2Entry);
  library.need("inflate", &table.inflate);
  library.need("inflateEnd", &table.inflateEnd);
  library.need("inflateReset", &table.inflateReset);
  if (library.error())
    return {nullptr, library.error()};
  return {&table, std::nullopt};
}

}  // namespace

ZlibLibraryOrError zlibLibrary() {
  static const ZlibLibraryOrError loaded = load();
  return loaded;
}
