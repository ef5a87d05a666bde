/*
 * Checks SLIP framing in both directions: encode wraps a payload in 0xC0 delimiters and escapes
 * special bytes, and Decoder rebuilds payloads from a byte stream. The decoder keeps its state
 * between bytes, so noise, adjacent frames and damaged frames are tested as one continuous stream.
 */
#include "bv/firmware/slip.hpp"

#include <gtest/gtest.h>

namespace bv::firmware::slip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects a frame whenever push completes one. The decoder comes in by reference so that the
// caller can read its drop counter afterwards.
std::vector<Bytes> decode_all(const Bytes& stream, Decoder& d) {
  std::vector<Bytes> out;
  for (std::uint8_t b : stream) {
    if (auto f = d.push(b)) out.push_back(std::move(*f));
  }
  return out;
}

TEST(Slip, EscapesEndAndEscapeBytes) {
  struct Case {
    Bytes payload;
    Bytes framed;
  };
  const std::vector<Case> cases{
      {{0x01, 0x02}, {0xC0, 0x01, 0x02, 0xC0}},
      {{0xC0}, {0xC0, 0xDB, 0xDC, 0xC0}},
      {{0xDB}, {0xC0, 0xDB, 0xDD, 0xC0}},
      {{0xDB, 0xDC}, {0xC0, 0xDB, 0xDD, 0xDC, 0xC0}},  // an escaped 0xDB followed by a plain 0xDC
      {{0xC0, 0xDB, 0xC0}, {0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xC0}},
      {{}, {0xC0, 0xC0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.payload), c.framed);
    // An empty payload encodes to 0xC0 0xC0, the same pair that appears where two frames meet, so
    // only its encoding is checked.
    if (c.payload.empty()) continue;
    Decoder d;
    EXPECT_EQ(decode_all(c.framed, d), std::vector<Bytes>{c.payload});
  }
}

TEST(Slip, RoundTripOfEveryByteValue) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const Bytes framed = encode(all);
  // Just the two delimiters may remain as raw 0xC0; the one in the payload becomes 0xDB 0xDC.
  EXPECT_EQ(std::count(framed.begin(), framed.end(), 0xC0), 2);
  Decoder d;
  EXPECT_EQ(decode_all(framed, d), std::vector<Bytes>{all});
}

TEST(Slip, SkipsNoiseAndKeepsStepAcrossBackToBackFrames) {
  Bytes stream{'e', 't', 's', ' ', 'J', 'u', 'n', '\r', '\n'};  // boot banner: outside any frame
  for (const Bytes& p : {Bytes{1, 2}, Bytes{3}, Bytes{0xC0, 4}}) {
    const Bytes f = encode(p);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  Decoder d;
  EXPECT_EQ(decode_all(stream, d), (std::vector<Bytes>{{1, 2}, {3}, {0xC0, 4}}));
}

TEST(Slip, DropsBadEscapesAndOverlongFrames) {
  // The limit counts payload bytes, so nine are too many.
  Decoder d(8);
  Bytes stream{0xC0, 1, 0xDB, 0x00, 2, 0xC0};                            // bad escape
  stream.insert(stream.end(), {0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xC0});  // 9 bytes > 8
  stream.insert(stream.end(), {0xC0, 7, 0xC0});
  EXPECT_EQ(decode_all(stream, d), (std::vector<Bytes>{{7}}));
  // One drop for the bad escape and one for the overlong frame; the adjacent delimiters between
  // frames add none, and the decoder recovers in time to return {7}.
  EXPECT_EQ(d.dropped_frames(), 2u);
}

}  // namespace
}  // namespace bv::firmware::slip
