// Decodes arbitrary bytes as a gzip-coded body, whole and in pieces: both
// ways must agree, and no more of the decoded text is kept than asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gzip.h"

namespace {

// Small enough that a short input decodes beyond it.
constexpr size_t kKeptBytes = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte sets the size of the pieces the body arrives in.
  const size_t pieceSize = data[0] + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  const BytesOrError whole = gunzip(body, kKeptBytes);
  if (whole.bytes.size() > kKeptBytes || (whole.error && !whole.bytes.empty()))
    std::abort();

  GzipDecoder decoder(kKeptBytes);
  std::string pieces;
  Error error;
  for (size_t at = 0; at < body.size() && !error; at += pieceSize)
    error = decoder.decode(body.substr(at, pieceSize), &pieces);
  if (!error)
    error = decoder.finish();
  if (pieces.size() > kKeptBytes || error != whole.error)
    std::abort();
  if (!error && pieces != whole.bytes)
    std::abort();
  return 0;
}
