// Every message through encode_payload and decode_payload: the payload length of the catalogue and
// an equal record back, except that levels come back clamped, reserved fields as 0, texts cut to
// their caps and scan results to 24 networks.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bv/protocol/frame_codec.hpp"
#include "bv/protocol/message.hpp"
#include "test_bytes.hpp"

namespace bv::protocol {
namespace {

// One row of the table shared by the tests below. The received message differs from the sent one
// where encoding clamps, cuts or zeroes something.
struct Case {
  std::string name;
  Message sent;
  std::size_t payload_length;
  Message received;
};

// All values here survive the trip unchanged, with levels at most 1000 and the reserved field left
// at its default, so a case alters just the field it is about.
Status sample_status() {
  Status s;
  s.uptime_ms = 123456;
  s.applied_left = 500;
  s.applied_right = 600;
  s.last_seq = 3;
  s.flags = 0x17;
  s.reset_reason = 4;
  s.free_heap = 200000;
  s.rpm_left = 1200;
  s.rpm_right = 1300;
  return s;
}

std::vector<core::WifiNetwork> networks(int count) {
  std::vector<core::WifiNetwork> out;
  for (int i = 0; i < count; ++i) {
    // Counting from 10 gives every name five characters for up to 90 networks, which keeps the
    // payload length easy to work out.
    out.push_back({"net" + std::to_string(10 + i), static_cast<std::int8_t>(-30 - i), i % 2 == 0});
  }
  return out;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  // For messages that must come back exactly as sent.
  auto same = [&](std::string name, Message m, std::size_t length) {
    out.push_back({std::move(name), m, length, m});
  };

  same("Hello", host_hello(), 4);
  // The fifth text has 17 characters and loses its last one to fit 16 bytes. The length 68 is 4
  // bytes of numbers and four fixed texts of 16.
  out.push_back({"HelloAck", HelloAck{1, 0x13, "1.4.2", "rev-b", "BV-00A1B2C3D4E5F6", "esp32-s3"},
                 68, HelloAck{1, 0x13, "1.4.2", "rev-b", "BV-00A1B2C3D4E5F", "esp32-s3"}});
  out.push_back({"FanSet", FanSet{1500, 999, 42}, 6, FanSet{1000, 999, 42}});
  out.push_back({"FanSetMulti", FanSetMulti{{0, 1000, 2000, 5, 6, 7}, 9}, 14,
                 FanSetMulti{{0, 1000, 1000, 5, 6, 7}, 9}});
  {
    // Clamping applies to the two main levels and the extra ones alike: 1200 and 3000 both become
    // 1000. The extra four add 8 bytes to the 22 of a plain status.
    Status sent = sample_status();
    sent.applied_left = 1200;
    sent.reserved = 9;
    Status back = sent;
    back.applied_left = 1000;
    back.reserved = 0;
    out.push_back({"StatusMulti", StatusMulti{sent, {10, 20, 3000, 40}}, 30,
                   StatusMulti{back, {10, 20, 1000, 40}}});
  }
  {
    Status sent = sample_status();
    sent.reserved = 0xEE;
    Status back = sample_status();
    out.push_back({"Status", sent, 22, back});
  }
  same("Heartbeat", Heartbeat{1, 2}, 8);
  same("HeartbeatAck", HeartbeatAck{{3, 4}}, 8);
  same("GetConfig", GetConfig{}, 0);
  out.push_back({"Config", Config{{1000, 25000, 250, 5, 77}}, 16, Config{{1000, 25000, 250, 5, 0}}});
  // Only the reserved field is zeroed. Flags of 0xFFFF pass through, including bits without a
  // known meaning.
  out.push_back({"SetConfig", SetConfig{{2000, 100000, 65535, 0xFFFF, 1}}, 16,
                 SetConfig{{2000, 100000, 65535, 0xFFFF, 0}}});
  same("ConfigAck", ConfigAck{{0xFFFFFFFF, 1, 2, 3, 0}}, 16);
  // The accented letter takes two bytes in UTF-8, so the text counts as 11 bytes, not 10
  // characters; the other 3 are the code and the length byte.
  same("Error", Error{{7, "overheat \xC3\xA9"}}, 3 + 11);
  // A single length byte can say at most 255, so the rest of the 300 characters is cut.
  out.push_back({"Log", Log{{2, std::string(300, 'x')}}, 2 + 255, Log{{2, std::string(255, 'x')}}});
  same("Reboot", Reboot{}, 0);
  same("EnterBootloader", EnterBootloader{}, 0);
  same("SelfTest", SelfTest{}, 0);
  same("SelfTestResult", SelfTestResult{5, 6}, 4);
  same("RpmReport", RpmReport{1500, 65535}, 4);
  {
    OtaBegin sent{100000, {}, 512, 3};
    // The bytes run from 1 to 218 without repeating, so a shifted or reordered digest would not
    // compare equal.
    for (std::size_t i = 0; i < 32; ++i) sent.sha256[i] = static_cast<std::uint8_t>(i * 7 + 1);
    OtaBegin back = sent;
    back.reserved = 0;
    out.push_back({"OtaBegin", sent, 40, back});
  }
  // The data holds a sync pair on purpose: in the whole-stream test it must not be taken for the
  // start of a frame.
  same("OtaChunk", OtaChunk{4096, {1, 2, 3, 0xAA, 0x55}}, 9);
  same("OtaEnd", OtaEnd{}, 0);
  out.push_back({"OtaAck", OtaAck{2048, 1, 9}, 8, OtaAck{2048, 1, 0}});
  same("WifiScan", WifiScan{}, 0);
  {
    // 30 networks, each "netNN": 1 count byte + 24 * (rssi, secure, length, 5 bytes).
    auto all = networks(30);
    // Sending 30 networks checks that the list is cut to its first 24 rather than refused.
    out.push_back({"WifiScanResult", WifiScanResult{all}, 1 + 24 * 8,
                   WifiScanResult{std::vector<core::WifiNetwork>(all.begin(), all.begin() + 24)}});
  }
  same("SetWifi", SetWifi{"home", "pw"}, 2 + 4 + 2);
  same("ForgetWifi", ForgetWifi{}, 0);
  same("GetWifiState", GetWifiState{}, 0);
  same("WifiState", WifiState{core::WifiConnState::AuthFailed, -80, {10, 0, 0, 5}, "office"}, 13);
  return out;
}

TEST(MessageRoundTrip, CoversEveryMessageType) {
  std::set<MessageType> types;
  for (const auto& c : cases()) types.insert(type_of(c.sent));
  // Comparing the distinct types with the size of the variant makes a new message without a row in
  // the table fail here.
  EXPECT_EQ(types.size(), 29U);
  EXPECT_EQ(std::variant_size_v<Message>, 29U);
}

TEST(MessageRoundTrip, EncodesToTheCatalogueLengthAndDecodesBack) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_of(type_of(c.sent)), c.name);
    auto payload = encode_payload(c.sent);
    // Stops this test before a failed result is dereferenced.
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->size(), c.payload_length);
    // Decoding needs the type from outside, because the payload alone does not carry it.
    auto back = decode_payload(type_of(c.sent), *payload);
    ASSERT_TRUE(back.has_value()) << text(back.error());
    EXPECT_EQ(*back, c.received);
    // What came back encodes to the same bytes again.
    auto again = encode_payload(*back);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *payload);
  }
}

TEST(MessageRoundTrip, WholeFramesThroughTheDecoder) {
  // All 29 frames back to back in one chunk: 29 messages in order.
  std::vector<std::uint8_t> stream;
  std::vector<Message> expected;
  for (const auto& c : cases()) {
    auto frame = encode(c.sent);
    ASSERT_TRUE(frame.has_value()) << c.name;
    stream.insert(stream.end(), frame->begin(), frame->end());
    expected.push_back(c.received);
  }
  // Above this limit the decoder would trim the stream before reading it, and the oldest messages
  // would be missing for a reason unrelated to encoding.
  ASSERT_LE(stream.size(), 4128U);
  FrameDecoder decoder;
  // Compares with the received forms, so clamping and cutting are checked through the framed path
  // too.
  EXPECT_EQ(decoder.push(stream), expected);
  EXPECT_EQ(decoder.crc_errors(), 0U);
  EXPECT_EQ(decoder.resyncs(), 0U);
}

TEST(MessageType, FromU8AcceptsExactlyTheCatalogue) {
  std::set<std::uint8_t> codes;
  for (const auto& c : cases()) codes.insert(static_cast<std::uint8_t>(type_of(c.sent)));
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  // All 256 codes are tried: those in the table must convert to themselves, and the rest must be
  // refused.
  for (int code = 0; code < 256; ++code) {
    auto type = message_type_from_u8(static_cast<std::uint8_t>(code));
    if (codes.contains(static_cast<std::uint8_t>(code))) {
      ASSERT_TRUE(type.has_value()) << code;
      EXPECT_EQ(static_cast<int>(*type), code);
    } else {
      EXPECT_FALSE(type.has_value()) << code;
    }
  }
}

}  // namespace
}  // namespace bv::protocol
