// Decodes arbitrary bytes as a gzip-coded body, whole and in pieces: both
// ways must agree, and the decoded text never outgrows its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gzip.h"

namespace {

// Small enough that a short input can reach it.
constexpr size_t kLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte sets the size of the pieces the body arrives in.
  const size_t pieceSize = data[0] + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  const BytesOrError whole = gunzip(body, kLimit);
  if (whole.bytes.size() > kLimit || (whole.error && !whole.bytes.empty()))
    std::abort();

  GzipDecoder decoder(kLimit);
  std::string pieces;
  Error error;
  for (size_t at = 0; at < body.size() && !error; at += pieceSize)
    error = decoder.decode(body.substr(at, pieceSize), &pieces);
  if (!error)
    error = decoder.finish();
  if (pieces.size() > kLimit || error.has_value() != whole.error.has_value())
    std::abort();
  // A damaged body that also decodes beyond the limit fails for whichever
  // shows first, which depends on where the pieces end.
  if (error && *error != *whole.error && !error->starts_with("body is too large") &&
      !whole.error->starts_with("body is too large"))
    std::abort();
  if (!error && pieces != whole.bytes)
    std::abort();
  return 0;
}
