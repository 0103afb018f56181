#include "gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// `text` as one gzip member.
std::string gzipped(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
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

TEST(GzipTest, DecodesMemberAfterMember) {
  const std::string big(300000, 'x');  // more than one round of output
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {"", ""},
      {gzipped(""), ""},
      {gzipped("all is well\n"), "all is well\n"},
      {gzipped("all is ") + gzipped("well\n"), "all is well\n"},
      {gzipped(big) + gzipped("") + gzipped(big), big + big},
  };
  for (const auto& c : cases) {
    const BytesOrError decoded = gunzip(c.body, 1 << 20);
    EXPECT_EQ(decoded.error, std::nullopt) << c.text.size();
    EXPECT_EQ(decoded.bytes, c.text);
  }
}

TEST(GzipTest, RefusesDamagedAndTruncatedBodies) {
  const std::string member = gzipped("all is well\n");
  std::string flipped = member;
  flipped[14] ^= 0x55;
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {"this is not gzip", "gzip: invalid compressed data"},
      {member + "garbage", "gzip: invalid compressed data"},
      {member + std::string(8, '\0'), "gzip: invalid compressed data"},
      {flipped, "gzip: invalid compressed data"},
      {member.substr(0, member.size() - 1), "gzip: unexpected EOF"},
      {member.substr(0, 5), "gzip: unexpected EOF"},
      {member + member.substr(0, 12), "gzip: unexpected EOF"},
  };
  for (const auto& c : cases) {
    const BytesOrError decoded = gunzip(c.body, 1 << 20);
    EXPECT_EQ(decoded.error, c.error) << c.body.size();
    EXPECT_EQ(decoded.bytes, "");
  }
}

TEST(GzipTest, StopsAtTheLimit) {
  const std::string bomb = gzipped(std::string(10 << 20, '\0'));
  ASSERT_LT(bomb.size(), 20000u);
  EXPECT_EQ(gunzip(bomb, 1 << 20).error, "body is too large: over 1 MiB decompressed");
  EXPECT_EQ(gunzip(gzipped("12345"), 4).error, "body is too large: over 4 bytes decompressed");
  EXPECT_EQ(gunzip(gzipped("12345"), 5).bytes, "12345");
}

// A body arrives in pieces that cut members anywhere.
TEST(GzipTest, PiecesMayEndAnywhere) {
  const std::string body = gzipped("first member\n") + gzipped("second member\n");
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    GzipDecoder decoder(1 << 20);
    std::string text;
    EXPECT_EQ(decoder.decode(std::string_view(body).substr(0, cut), &text), std::nullopt);
    EXPECT_EQ(decoder.decode(std::string_view(body).substr(cut), &text), std::nullopt);
    EXPECT_EQ(decoder.finish(), std::nullopt) << cut;
    EXPECT_EQ(text, "first member\nsecond member\n") << cut;
  }
}

}  // namespace
