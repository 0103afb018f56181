/*
 * Compresses a whole string in memory with one deflate call and cuts the buffer to the bytes
 * produced.
 */
#ifndef QLANE_TESTS_GZIPPED_H_
#define QLANE_TESTS_GZIPPED_H_

#include <zlib.h>

#include <string>

// `text` as one gzip member, for the tests of gzip answers.
inline std::string gzipped(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits selects the gzip wrapper instead of zlib's own.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // Sized for the worst case, so one Z_FINISH call ends the stream.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

#endif  // QLANE_TESTS_GZIPPED_H_
