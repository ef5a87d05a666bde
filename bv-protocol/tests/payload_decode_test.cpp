// What decode_payload refuses, and where: the offset the failing read needed and the payload
// length, or the out-of-range value.

#include <gtest/gtest.h>

#include "bv/protocol/message.hpp"
#include "test_bytes.hpp"

namespace bv::protocol {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::concat;
using testing::text_bytes;

// Builds a Status payload whose applied levels can lie outside what encoding lets through. The
// result is 22 bytes long, with the left level at offsets 4 and 5 and the right one at 6 and 7.
Bytes status_bytes(std::uint16_t applied_left, std::uint16_t applied_right) {
  Status s;
  s.applied_left = applied_left;
  s.applied_right = applied_right;
  // Encoding clamps, so patch the levels in afterwards.
  Bytes out = *encode_payload(s);
  // Levels are little-endian: 1500 is 0x05DC, so byte 4 becomes 0xDC and byte 5 becomes 0x05.
  out[4] = static_cast<std::uint8_t>(applied_left & 0xFF);
  out[5] = static_cast<std::uint8_t>(applied_left >> 8);
  out[6] = static_cast<std::uint8_t>(applied_right & 0xFF);
  out[7] = static_cast<std::uint8_t>(applied_right >> 8);
  return out;
}

// Low byte first: 1001 is 0x03E9 and gives E9 03. Both expressions are ints after promotion, which
// is what bytes takes.
Bytes le16(std::uint16_t v) { return bytes({v & 0xFF, v >> 8}); }

// One row of the refusal table. The error is compared whole, so a row pins down the kind of error
// and its numbers or field name, not just that decoding failed.
struct Refusal {
  const char* name;
  MessageType type;
  Bytes payload;
  ProtocolError error;
};

// The needed length grows with how far decoding got, which exposes the field layout. OtaBegin with
// 20 bytes fails at 36 (4 + 32), while 39 bytes get past that and fail at 40. FanSetMulti and
// StatusMulti accept one exact length, so 15 bytes against 14 is refused with the same error type
// as 13.
TEST(DecodePayload, Refusals) {
  // Variable-length rows add the declared length to the offset where the text starts. The cut SSID
  // declares 5 bytes from offset 7, so it needs 12 and has 8; the error message needs 2 + 1 + 10 =
  // 13. In the scan result the first network ends at offset 6, so the second one needs byte 7.
  // Order matters too: a lone WifiState byte of 5 is out of range before it is short, but a 4-byte
  // FanSet is short before its 5000 is looked at.
  const std::vector<Refusal> refusals = {
      {"empty hello", MessageType::Hello, {}, PayloadTooShort{2, 0}},
      {"hello of 3 bytes", MessageType::Hello, bytes({1, 0, 0x10}), PayloadTooShort{4, 3}},
      {"config of 5 bytes", MessageType::Config, Bytes(5, 0), PayloadTooShort{8, 5}},
      {"config without reserved", MessageType::ConfigAck, Bytes(12, 0), PayloadTooShort{16, 12}},
      {"hello ack of 30 bytes", MessageType::HelloAck, Bytes(30, 0x41), PayloadTooShort{36, 30}},
      {"status of 21 bytes", MessageType::Status, Bytes(21, 0), PayloadTooShort{22, 21}},
      {"fan set multi of 13", MessageType::FanSetMulti, Bytes(13, 0), PayloadTooShort{14, 13}},
      {"fan set multi of 15", MessageType::FanSetMulti, Bytes(15, 0), PayloadTooShort{14, 15}},
      {"fan set multi level 1001", MessageType::FanSetMulti,
       concat({le16(0), le16(0), le16(1001), le16(0), le16(0), le16(0), le16(1)}),
       OutOfRange{"fan", 1001}},
      {"fan set multi first bad level wins", MessageType::FanSetMulti,
       concat({le16(0), le16(2000), le16(0), le16(1500), le16(0), le16(0), le16(1)}),
       OutOfRange{"fan", 2000}},
      {"status multi of 31", MessageType::StatusMulti, Bytes(31, 0), PayloadTooShort{30, 31}},
      {"status multi of 29", MessageType::StatusMulti, Bytes(29, 0), PayloadTooShort{30, 29}},
      {"status multi applied left 1500", MessageType::StatusMulti,
       concat({status_bytes(1500, 0), le16(0), le16(0), le16(0), le16(0)}),
       OutOfRange{"fan", 1500}},
      {"status multi applied right 1001", MessageType::StatusMulti,
       concat({status_bytes(0, 1001), le16(0), le16(0), le16(0), le16(0)}),
       OutOfRange{"fan", 1001}},
      {"status multi extra 1001", MessageType::StatusMulti,
       concat({status_bytes(0, 0), le16(0), le16(0), le16(0), le16(1001)}), OutOfRange{"fan", 1001}},
      {"fan set left 1001", MessageType::FanSet, concat({le16(1001), le16(0), le16(0)}),
       OutOfRange{"left", 1001}},
      {"fan set right 1001", MessageType::FanSet, concat({le16(1000), le16(1001), le16(0)}),
       OutOfRange{"right", 1001}},
      {"fan set left checked before right", MessageType::FanSet,
       concat({le16(5000), le16(6000), le16(0)}), OutOfRange{"left", 5000}},
      {"short fan set is short first", MessageType::FanSet, concat({le16(5000), le16(0)}),
       PayloadTooShort{6, 4}},
      {"empty wifi state", MessageType::WifiState, {}, PayloadTooShort{1, 0}},
      {"wifi state 5", MessageType::WifiState, bytes({5}), OutOfRange{"wifi state", 5}},
      {"wifi state 255", MessageType::WifiState, bytes({255, 0, 0, 0, 0, 0, 0}),
       OutOfRange{"wifi state", 255}},
      {"wifi state of 1 byte", MessageType::WifiState, bytes({2}), PayloadTooShort{2, 1}},
      {"wifi state without ssid length", MessageType::WifiState, bytes({2, 0, 1, 2, 3, 4}),
       PayloadTooShort{7, 6}},
      {"wifi state ssid cut short", MessageType::WifiState, bytes({2, 0, 1, 2, 3, 4, 5, 'a'}),
       PayloadTooShort{12, 8}},
      {"empty scan result", MessageType::WifiScanResult, {}, PayloadTooShort{1, 0}},
      {"scan result missing a network", MessageType::WifiScanResult,
       concat({bytes({2, 0xC4, 1, 2}), text_bytes("ab")}), PayloadTooShort{7, 6}},
      {"error message shorter than declared", MessageType::Error,
       concat({le16(1), bytes({10}), text_bytes("hello")}), PayloadTooShort{13, 8}},
      {"log without text", MessageType::Log, bytes({3}), PayloadTooShort{2, 1}},
      {"ota begin of 39", MessageType::OtaBegin, Bytes(39, 0), PayloadTooShort{40, 39}},
      {"ota begin without digest", MessageType::OtaBegin, Bytes(20, 0), PayloadTooShort{36, 20}},
      {"ota chunk without offset", MessageType::OtaChunk, Bytes(3, 0), PayloadTooShort{4, 3}},
      {"set wifi without password", MessageType::SetWifi, concat({bytes({2}), text_bytes("ab")}),
       PayloadTooShort{4, 3}},
  };
  for (const auto& r : refusals) {
    auto result = decode_payload(r.type, r.payload);
    // Must stop here if decoding succeeded, because error() may not be called on an expected that
    // holds a value. This also ends the loop, so later rows are not tried.
    ASSERT_FALSE(result.has_value()) << r.name;
    EXPECT_EQ(result.error(), r.error) << r.name << ": " << debug_text(result.error());
  }
}

// The single Status is more lenient than StatusMulti, which refuses an applied level of 1500 and
// any length other than 30.
TEST(DecodePayload, SingleStatusTakesLevelsAsTheyAreAndIgnoresExtraBytes) {
  Bytes payload = status_bytes(1500, 2000);
  payload.push_back(0x99);  // 23 bytes
  auto m = decode_payload(MessageType::Status, payload);
  ASSERT_TRUE(m);
  const auto& status = std::get<Status>(*m);
  EXPECT_EQ(status.applied_left, 1500);
  EXPECT_EQ(status.applied_right, 2000);
}

// The decoded alternative follows from the type alone, so neither three stray bytes nor an empty
// payload causes an error.
TEST(DecodePayload, MessagesWithoutPayloadIgnoreWhatTheyCarry) {
  auto m = decode_payload(MessageType::Reboot, bytes({1, 2, 3}));
  ASSERT_TRUE(m);
  EXPECT_TRUE(std::holds_alternative<Reboot>(*m));
  // type_of maps the decoded message back to its type, which shows that each type yields its own
  // alternative and not a neighbour's.
  for (auto type : {MessageType::GetConfig, MessageType::EnterBootloader, MessageType::SelfTest,
                    MessageType::OtaEnd, MessageType::WifiScan, MessageType::ForgetWifi,
                    MessageType::GetWifiState}) {
    auto empty = decode_payload(type, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(type_of(*empty), type);
  }
}

// The bytes are state 4, signal 0xD8, four address bytes and an SSID length of 0. The signal is a
// signed byte: 0xD8 is 216, and 216 - 256 = -40. An all-zero address and an empty SSID are valid
// values here.
TEST(DecodePayload, WifiStateWithoutAddressDecodes) {
  auto m = decode_payload(MessageType::WifiState, bytes({4, 0xD8, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<WifiState>(*m),
            (WifiState{core::WifiConnState::NotFound, -40, {0, 0, 0, 0}, ""}));
}

// Decoding accepts as many networks as the one-byte count can express, while encoding stops at 24.
TEST(DecodePayload, ScanResultMayHoldMoreThanAnEncoderWrites) {
  Bytes payload = {255};
  for (int i = 0; i < 255; ++i) {
    // One network takes four bytes: signal, flag, SSID length and the single letter. The flag of 7
    // checks that a value other than 1 also reads as true. The whole payload is 1 + 255 * 4 = 1021
    // bytes.
    payload.insert(payload.end(), {static_cast<std::uint8_t>(-50 & 0xFF), 7, 1, 'n'});
  }
  auto m = decode_payload(MessageType::WifiScanResult, payload);
  ASSERT_TRUE(m);
  const auto& nets = std::get<WifiScanResult>(*m).networks;
  ASSERT_EQ(nets.size(), 255U);
  // Checking the last network catches an offset that drifts while the earlier ones are read.
  EXPECT_EQ(nets[254], (core::WifiNetwork{"n", -50, true}));
}

// The reserved field is the last four bytes, at offset 12, low byte first: 78 56 34 12 reads as
// 0x12345678. It is handed on to the caller even when it is not zero.
TEST(DecodePayload, ReservedConfigFieldIsKept) {
  Bytes payload = concat({Bytes(12, 0), bytes({0x78, 0x56, 0x34, 0x12})});
  auto m = decode_payload(MessageType::Config, payload);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<Config>(*m).reserved, 0x12345678U);
}

// A chunk carries no data length: the first four bytes are the offset, 0x00001000 = 4096, and
// whatever follows is data.
TEST(DecodePayload, OtaChunkTakesAllRemainingBytes) {
  auto m = decode_payload(MessageType::OtaChunk, bytes({0x00, 0x10, 0, 0, 9, 8, 7}));
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<OtaChunk>(*m), (OtaChunk{4096, {9, 8, 7}}));
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string decoded_log_text(const Bytes& text) {
  // A Log payload is a level byte, a length byte and the text. The text must stay below 256 bytes,
  // since bytes keeps only the low 8 bits of the length.
  Bytes payload = concat({bytes({1, static_cast<int>(text.size())}), text});
  auto m = decode_payload(MessageType::Log, payload);
  EXPECT_TRUE(m);
  // EXPECT_TRUE does not leave the function, and ASSERT_TRUE cannot be used in one that returns a
  // value, so a failed decode has to be caught here before m is dereferenced.
  return m ? std::get<Log>(*m).message : std::string{};
}

// A sequence that starts validly and then breaks off gives one U+FFFD for the whole valid prefix;
// a byte that cannot start or continue a sequence gives one of its own.
TEST(PayloadText, InvalidUtf8IsReplacedPerMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    Bytes in;
    std::string out;
  };
  // E2 82 is a valid prefix and becomes one replacement. After ED the second byte may be at most
  // 9F, so ED A0 80 breaks at once and gives three; after F4 it may be at most 8F, so F4 90 80 80
  // gives four. The literal before "b" is split because b is a hex digit and would otherwise be
  // read as part of the \x80 escape.
  const std::vector<Case> cases = {
      {bytes({'a', 0xFF, 'b'}), "a" + fffd + "b"},
      {bytes({0xE2, 0x82}), fffd},                       // truncated three-byte sequence
      {bytes({0xE2, 0x82, 'x'}), fffd + "x"},
      {bytes({0xC0, 0x80}), fffd + fffd},                // overlong lead, lone continuation
      {bytes({0xED, 0xA0, 0x80}), fffd + fffd + fffd},   // surrogate
      {bytes({0xF4, 0x90, 0x80, 0x80}), fffd + fffd + fffd + fffd},  // above U+10FFFF
      {bytes({0xF0, 0x9F, 0x98}), fffd},
      {bytes({'a', 0xF0, 0x9F, 0x98, 0x80, 'b'}), "a\xF0\x9F\x98\x80" "b"},
      {bytes({0xC3, 0xA9}), "\xC3\xA9"},
      {bytes({0x80}), fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded_log_text(c.in), c.out);
}

TEST(PayloadText, FixedTexts) {
  // 16 non-zero bytes: all 16; a leading zero: empty; text ends at the first zero.
  Bytes payload = concat({Bytes(4, 0), text_bytes("ABCDEFGHIJKLMNOP"), Bytes(16, 0),
                          text_bytes("ab"), Bytes(1, 0), text_bytes("cd"), Bytes(11, 0),
                          bytes({0xFF}), Bytes(15, 0)});
  // Four leading bytes and four texts of 16 bytes each: 4 + 4 * 16 = 68. The third text is "ab", a
  // zero, "cd" and 11 zeros, so "cd" lies behind the terminator and must not show up.
  ASSERT_EQ(payload.size(), 68U);
  auto m = decode_payload(MessageType::HelloAck, payload);
  ASSERT_TRUE(m);
  const auto& ack = std::get<HelloAck>(*m);
  EXPECT_EQ(ack.firmware_version, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(ack.hardware_version, "");
  EXPECT_EQ(ack.device_id, "ab");
  // Fixed texts go through the same UTF-8 replacement as length-prefixed ones.
  EXPECT_EQ(ack.chip, "\xEF\xBF\xBD");
}

// Fixed texts are cut by bytes alone, unlike the length-prefixed texts in the next test. The
// device id has 15 digits and a two-byte character, 17 bytes in all, so only the 0xC3 half of that
// character is kept.
TEST(PayloadText, FixedTextEncodingCutsAtSixteenBytesEvenInsideACharacter) {
  HelloAck ack{1, 0, "0123456789abcdefghij", "", "012345678901234\xC3\xA9", ""};
  auto payload = encode_payload(ack);
  ASSERT_TRUE(payload);
  EXPECT_EQ(Bytes(payload->begin() + 4, payload->begin() + 20), text_bytes("0123456789abcdef"));
  // An empty text still fills its 16 bytes with zeros, which keeps the following fields at their
  // fixed offsets.
  EXPECT_EQ(Bytes(payload->begin() + 20, payload->begin() + 36), Bytes(16, 0));
  EXPECT_EQ(Bytes(payload->begin() + 36, payload->begin() + 52),
            concat({text_bytes("012345678901234"), bytes({0xC3})}));
}

// A length-prefixed text over its cap loses the whole character that would cross it, so the length
// byte can be smaller than the cap.
TEST(PayloadText, ShortTextsAreCutAtACharacterBoundary) {
  struct Case {
    const char* name;
    Message message;
    Bytes payload;
  };
  const std::string letters40(40, 's');
  const std::string letters31(31, 't');
  // The caps are 32 bytes for an SSID, 63 for a password and 255 for an error message. 31 letters
  // plus two bytes make 33, so the character goes and 31 remain; 30 plus two make exactly 32 and
  // stay. The password of 61 + 4 = 65 bytes falls back to 61. With 40 continuation bytes there is
  // no boundary to stop at, so the cut goes back to length 0.
  const std::vector<Case> cases = {
      {"ssid of 40 letters", SetWifi{letters40, ""},
       concat({bytes({32}), text_bytes(std::string(32, 's')), bytes({0})})},
      {"ssid of 31 letters and a two-byte character", SetWifi{letters31 + "\xC3\xA9", ""},
       concat({bytes({31}), text_bytes(letters31), bytes({0})})},
      {"ssid ending exactly at the cap", SetWifi{std::string(30, 'u') + "\xC3\xA9", ""},
       concat({bytes({32}), text_bytes(std::string(30, 'u') + "\xC3\xA9"), bytes({0})})},
      {"password of 70", SetWifi{"n", std::string(70, 'p')},
       concat({bytes({1, 'n', 63}), text_bytes(std::string(63, 'p'))})},
      {"password with a four-byte character across the cap",
       SetWifi{"", std::string(61, 'p') + "\xF0\x9F\x98\x80"},
       concat({bytes({0, 61}), text_bytes(std::string(61, 'p'))})},
      {"text of continuation bytes only is sent empty",
       SetWifi{std::string(40, '\x80'), ""}, bytes({0, 0})},
      {"error message over 255", Error{{1, std::string(254, 'e') + "\xC3\xA9"}},
       concat({bytes({1, 0, 254}), text_bytes(std::string(254, 'e'))})},
      {"scan ssid", WifiScanResult{{{letters40, -1, false}}},
       concat({bytes({1, 0xFF, 0, 32}), text_bytes(std::string(32, 's'))})},
      {"wifi state ssid", WifiState{core::WifiConnState::Connected, 0, {}, letters40},
       concat({bytes({2, 0, 0, 0, 0, 0, 32}), text_bytes(std::string(32, 's'))})},
  };
  for (const auto& c : cases) {
    auto payload = encode_payload(c.message);
    ASSERT_TRUE(payload) << c.name;
    EXPECT_EQ(*payload, c.payload) << c.name;
  }
}

// The count byte is capped together with the entries, so both agree: 24 networks of 4 bytes after
// the count make 97 bytes. The 300 given would not even fit in that byte.
TEST(EncodePayload, ScanResultNeverWritesMoreThan24Networks) {
  WifiScanResult result;
  result.networks.assign(300, core::WifiNetwork{"x", -1, true});
  auto payload = encode_payload(result);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)[0], 24);
  EXPECT_EQ(payload->size(), 1U + 24 * 4);
}

// The output vector already holds two bytes to show that a failed encode leaves the caller's
// buffer as it was. The reported 1021 counts the data only, without the 4-byte offset.
TEST(EncodePayload, OverlongChunkFailsAndWritesNothing) {
  std::vector<std::uint8_t> out = {1, 2};
  auto r = encode_payload_into(OtaChunk{0, Bytes(1021, 0)}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ProtocolError{PayloadTooLong{1021}});
  EXPECT_EQ(out, bytes({1, 2}));
}

}  // namespace
}  // namespace bv::protocol
