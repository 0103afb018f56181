/*
 * Decodes a series of gzip members through a zlib library obtained at run time. The decoder keeps
 * its zlib state, remaining allowance and first decoding failure between calls, so a member may be
 * split across pieces at any byte. Call finish after the last piece, since only it notices a body
 * cut short; gunzip does both for a whole body.
 */
#include "gzip.h"

#include <algorithm>
#include <new>

#include "zlib_library.h"

namespace {

constexpr char kInvalid[] = "gzip: invalid compressed data";

}  // namespace

struct GzipDecoder::Stream {
  const ZlibLibrary* zlib = nullptr;
  z_stream z{};
  // Set only once startInflate succeeded; the destructor calls inflateEnd on nothing else.
  bool ready = false;
};

// A constructor failure waits in error_, which decode and finish check before touching stream_,
// possibly null.
GzipDecoder::GzipDecoder(size_t keptBytes)
    : stream_(new (std::nothrow) Stream), keptBytes_(keptBytes) {
  if (stream_ == nullptr) {
    error_ = "out of memory";
    return;
  }
  const ZlibLibraryOrError loaded = zlibLibrary();
  if (loaded.error) {
    error_ = "gzip: " + *loaded.error;
    return;
  }
  stream_->zlib = loaded.library;
  // 16 + the largest window: gzip members only, never zlib or raw deflate.
  if (stream_->zlib->startInflate(&stream_->z, 16 + MAX_WBITS) != Z_OK)
    error_ = "out of memory";
  else
    stream_->ready = true;
}

GzipDecoder::~GzipDecoder() {
  if (stream_ != nullptr && stream_->ready)
    stream_->zlib->inflateEnd(&stream_->z);
}

Error GzipDecoder::decode(std::string_view piece, std::string* out) {
  // zlib counts its input in 32 bits.
  constexpr size_t kMostAtOnce = size_t{1} << 30;
  // Runs once even for an empty piece, so a stored error is still reported. A piece of 2.5 GiB
  // goes in as 1, 1 and 0.5 GiB.
  do {
    const std::string_view slice = piece.substr(0, kMostAtOnce);
    piece.remove_prefix(slice.size());
    if (Error error = decodeSlice(slice, out))
      return error;
  } while (!piece.empty());
  return std::nullopt;
}

Error GzipDecoder::decodeSlice(std::string_view piece, std::string* out) {
  if (error_)
    return error_;
  z_stream& z = stream_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  z.avail_in = static_cast<uInt>(piece.size());
  unsigned char chunk[64 * 1024];
  for (;;) {
    if (!inMember_) {
      if (z.avail_in == 0)
        break;
      // What follows a complete member must be another one.
      stream_->zlib->inflateReset(&z);
      inMember_ = true;
    }
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    const int status = stream_->zlib->inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible, as when the previous round used the last
    // input and exactly filled the chunk.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      error_ = status == Z_MEM_ERROR ? "out of memory" : kInvalid;
      return error_;
    }
    const size_t produced = sizeof chunk - z.avail_out;
    // With 100000 bytes allowed, full chunks of 65536 keep 65536, then 34464, then none, while
    // decoding goes on.
    const size_t kept = std::min(produced, keptBytes_);
    try {
      out->append(reinterpret_cast<const char*>(chunk), kept);
    } catch (const std::bad_alloc&) {
      error_ = "out of memory";
      return error_;
    }
    keptBytes_ -= kept;
    if (status == Z_STREAM_END)
      inMember_ = false;
    else if (z.avail_out != 0)
      break;  // every byte given has been taken, and all it gave is out
  }
  return std::nullopt;
}

Error GzipDecoder::finish() {
  if (error_)
    return error_;
  if (inMember_)
    return "gzip: unexpected EOF";
  return std::nullopt;
}

BytesOrError gunzip(std::string_view body, size_t keptBytes) {
  GzipDecoder decoder(keptBytes);
  BytesOrError result;
  result.error = decoder.decode(body, &result.bytes);
  if (!result.error)
    result.error = decoder.finish();
  if (result.error)
    result.bytes.clear();
  return result;
}
