/*
 * Checks the CRC and the frame encoder against byte sequences fixed in advance, then feeds the
 * same frames to the decoder. Using literal bytes rather than only a round trip catches a mistake
 * that encoder and decoder share. Further cases cover clamped levels and the largest payload that
 * fits.
 */
#include "bv/protocol/frame_codec.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace bv::protocol {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::concat;
using testing::text_bytes;

TEST(Crc16, CheckValue) {
  // 0x29B1 is the well-known check value of CRC-16/CCITT-FALSE for these nine digits. Empty input
  // returns the start value 0xFFFF.
  EXPECT_EQ(crc16(text_bytes("123456789")), 0x29B1);
  EXPECT_EQ(crc16({}), 0xFFFF);
}

struct Vector {
  const char* name;
  Message message;
  Bytes frame;
};

// Frames worked out by hand from the layout (header, payload, CRC low byte first).
std::vector<Vector> vectors() {
  // In the heartbeat, 10000 is 0x2710 and so appears as 10 27 00 00. In the Wi-Fi state, -67 is
  // the byte 0xBD, and the length 0x0A is 1 + 1 + 4 + 1 + 3.
  return {
      {"host hello", host_hello(), bytes({0xAA, 0x55, 0x01, 0x01, 0x04, 0x00, 0x01, 0x00, 0x10, 0x00, 0xEA, 0xBD})},
      {"get config", GetConfig{}, bytes({0xAA, 0x55, 0x01, 0x20, 0x00, 0x00, 0xB2, 0x74})},
      {"fan set multi zero", FanSetMulti{},
       concat({bytes({0xAA, 0x55, 0x01, 0x14, 0x0E, 0x00}), Bytes(14, 0), bytes({0x2D, 0x39})})},
      {"heartbeat", Heartbeat{10000, 5},
       bytes({0xAA, 0x55, 0x01, 0x12, 0x08, 0x00, 0x10, 0x27, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
              0x0A, 0xCE})},
      {"set wifi", SetWifi{"home", "secret"},
       concat({bytes({0xAA, 0x55, 0x01, 0x72, 0x0C, 0x00, 0x04}), text_bytes("home"), bytes({0x06}),
               text_bytes("secret"), bytes({0x95, 0xF1})})},
      {"wifi state", WifiState{core::WifiConnState::Connected, -67, {192, 168, 1, 20}, "lab"},
       concat({bytes({0xAA, 0x55, 0x01, 0x75, 0x0A, 0x00, 0x02, 0xBD, 0xC0, 0xA8, 0x01, 0x14, 0x03}),
               text_bytes("lab"), bytes({0xA4, 0xB1})})},
  };
}

TEST(FrameEncode, ByteExactVectors) {
  for (const auto& v : vectors()) {
    auto frame = encode(v.message);
    ASSERT_TRUE(frame.has_value()) << v.name;
    EXPECT_EQ(*frame, v.frame) << v.name;
  }
}

TEST(FrameEncode, VectorsDecodeBackToTheirMessages) {
  for (const auto& v : vectors()) {
    FrameDecoder decoder;
    auto messages = decoder.push(v.frame);
    ASSERT_EQ(messages.size(), 1U) << v.name;
    EXPECT_EQ(messages[0], v.message) << v.name;
    EXPECT_TRUE(decoder.buffered().empty());
  }
}

TEST(FrameEncode, ClampsFanLevelsInTheFrame) {
  // Level 1500 is sent as 1000, which is 0x03E8 and so E8 03, and the CRC covers the clamped
  // bytes.
  auto frame = encode(FanSet{1500, 250, 7});
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, bytes({0xAA, 0x55, 0x01, 0x10, 0x06, 0x00, 0xE8, 0x03, 0xFA, 0x00, 0x07, 0x00,
                           0x90, 0x5B}));
}

TEST(FrameEncode, LargestChunkFitsAndOneMoreByteFails) {
  // The offset takes 4 bytes, so 1020 data bytes make a payload of 1024, and 8 bytes of framing
  // bring it to 1032.
  OtaChunk chunk{7, Bytes(1020, 0x5A)};
  auto frame = encode(chunk);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 1032U);
  EXPECT_EQ((*frame)[4], 0x00);
  EXPECT_EQ((*frame)[5], 0x04);  // length 1024

  chunk.data.push_back(0);
  auto too_long = encode(chunk);
  ASSERT_FALSE(too_long);
  // The error carries the data size of 1021, not the payload size of 1025.
  EXPECT_EQ(too_long.error(), ProtocolError{PayloadTooLong{1021}});
}

}  // namespace
}  // namespace bv::protocol
