#include "zlib_library.h"

// zlib is linked into the Windows executable, so the table holds the
// functions' own addresses and there is nothing that can fail to load.
ZlibLibraryOrError zlibLibrary() {
  static const ZlibLibrary table = {inflateInit2_, inflate, inflateEnd, inflateReset};
  return {&table, std::nullopt};
}
