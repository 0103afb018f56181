/*
 * Checks gzip decoding in one call through gunzip and piece by piece through GzipDecoder. Tables
 * pair each body with the error and bytes it should give, covering joined members, damage,
 * truncation and the limit on kept output. Bodies are built at run time by gzipped, and the bad
 * ones are made by editing its result.
 */
#include "gzip.h"

#include <gtest/gtest.h>

#include "gzipped.h"

namespace {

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
    // The limit, 1048576 bytes, is above the longest text here, 600000, so nothing is cut off.
    const BytesOrError decoded = gunzip(c.body, 1 << 20);
    EXPECT_EQ(decoded.error, std::nullopt) << c.text.size();
    EXPECT_EQ(decoded.bytes, c.text);
  }
}

TEST(GzipTest, RefusesDamagedAndTruncatedBodies) {
  const std::string member = gzipped("all is well\n");
  std::string flipped = member;
  // A gzip header takes at least 10 bytes, so offset 14 lies past its fixed fields and the magic
  // number stays intact.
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
    // An error leaves no bytes, even where a whole valid member came before the damage.
    EXPECT_EQ(decoded.bytes, "");
  }
}

// Whatever a body decodes to, only its start is kept, and the rest is still
// decoded to its end, so that damage after the kept part is found.
TEST(GzipTest, KeepsOnlyTheStartAndDecodesTheWhole) {
  const std::string bomb = gzipped(std::string(10 << 20, '\0'));
  ASSERT_LT(bomb.size(), 20000u);
  std::string damaged = bomb;
  // A member ends with a 4-byte CRC and a 4-byte length, so 6 from the end is the CRC's third
  // byte.
  damaged[damaged.size() - 6] ^= 0x55;  // the checksum at the end
  const struct {
    std::string body;
    size_t keptBytes;
    BytesOrError decoded;
  } cases[] = {
      {bomb, 3, {std::string(3, '\0'), std::nullopt}},
      {bomb, 0, {"", std::nullopt}},
      {gzipped("12345"), 4, {"1234", std::nullopt}},
      {gzipped("12345"), 5, {"12345", std::nullopt}},
      {gzipped("12345"), 6, {"12345", std::nullopt}},
      {damaged, 3, {"", "gzip: invalid compressed data"}},
      {bomb.substr(0, bomb.size() - 1), 0, {"", "gzip: unexpected EOF"}},
  };
  for (const auto& c : cases) {
    const BytesOrError decoded = gunzip(c.body, c.keptBytes);
    EXPECT_EQ(decoded.error, c.decoded.error) << c.body.size() << " " << c.keptBytes;
    EXPECT_EQ(decoded.bytes, c.decoded.bytes) << c.body.size() << " " << c.keptBytes;
  }
}

// A body arrives in pieces that cut members anywhere.
TEST(GzipTest, PiecesMayEndAnywhere) {
  const std::string body = gzipped("first member\n") + gzipped("second member\n");
  // Both ends are included, so one piece is empty at cut 0 and at the full size. In between,
  // decode must accept half a member without an error, since only finish knows that the input is
  // over.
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
