#ifndef QLANE_GZIP_H_
#define QLANE_GZIP_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"

// Undoing the gzip content coding of an HTTP answer.

// Takes a body coded with gzip piece by piece, as it arrives, and appends
// the start of what it decodes to a text. The body is a series of gzip
// members, one after another; an empty body stands for an empty text.
// Every byte is decoded, so that damage anywhere is found, but only the
// first bytes of the text are kept: memory stays bounded whatever the
// body decodes to.
class GzipDecoder {
 public:
  // `keptBytes` is the most decoded bytes appended to the text; the rest
  // is decoded and dropped.
  explicit GzipDecoder(size_t keptBytes);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes the next piece of the body and appends what is kept of the
  // result to `out`. Fails with "gzip: invalid compressed data" on bytes
  // that are not gzip (anything after a complete member must be another
  // member) and with "out of memory"; after a failure the decoder takes
  // nothing more.
  Error decode(std::string_view piece, std::string* out);

  // Says whether the body ended where it may: fails with
  // "gzip: unexpected EOF" when it stopped inside a member.
  Error finish();

 private:
  Error decodeSlice(std::string_view piece, std::string* out);

  struct Stream;
  std::unique_ptr<Stream> stream_;
  // How many more decoded bytes are appended.
  size_t keptBytes_;
  bool inMember_ = false;
  Error error_;
};

struct BytesOrError {
  std::string bytes;
  Error error;
};

// The whole of a gzip-coded body decoded at once, its first `keptBytes`
// bytes kept, with the failures of GzipDecoder; on failure the bytes are
// empty.
BytesOrError gunzip(std::string_view body, size_t keptBytes);

#endif  // QLANE_GZIP_H_
