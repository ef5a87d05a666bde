/*
 * Pins the exact wording of the text forms of messages and protocol errors. Tables of values and
 * expected strings are compared whole, so a changed field name, field order, escape or number base
 * fails a test. A separate case checks that a password stays out of the text while the encoded
 * payload still holds it.
 */
#include <gtest/gtest.h>

#include "bv/protocol/message.hpp"
#include "bv/protocol/protocol_error.hpp"

namespace bv::protocol {
namespace {

TEST(MessageDebugText, NamesTheVariantAndTheRecordFields) {
  struct Case {
    Message message;
    std::string text;
  };
  // Only two fields are set; the others are expected to print as 0, which relies on the record's
  // default values.
  Status status;
  status.uptime_ms = 5;
  status.flags = 4;
  // A message without a record prints its bare name, and one that wraps a shared record prints
  // both names, as HeartbeatAck does with Heartbeat. Strings come out quoted and escaped, while
  // chunk data is reduced to its byte count.
  const std::vector<Case> cases = {
      {host_hello(), "Hello(Hello { protocol_version: 1, host_features: 16 })"},
      {GetConfig{}, "GetConfig"},
      {FanSet{1000, 0, 7}, "FanSet(FanSet { left: 1000, right: 0, seq: 7 })"},
      {FanSetMulti{{1, 2, 3, 4, 5, 6}, 9}, "FanSetMulti(FanSetMulti { outputs: [1, 2, 3, 4, 5, 6], seq: 9 })"},
      {HeartbeatAck{{100, 3}}, "HeartbeatAck(Heartbeat { host_time_ms: 100, seq: 3 })"},
      {ConfigAck{{1000, 25000, 250, 1, 0}},
       "ConfigAck(DeviceConfigMsg { failsafe_timeout_ms: 1000, pwm_frequency_hz: 25000, "
       "status_interval_ms: 250, flags: 1, _reserved: 0 })"},
      {StatusMulti{status, {10, 20, 30, 40}},
       "StatusMulti(Status { uptime_ms: 5, applied_left: 0, applied_right: 0, last_seq: 0, "
       "flags: 4, reset_reason: 0, _reserved: 0, free_heap: 0, rpm_left: 0, rpm_right: 0 }, "
       "[10, 20, 30, 40])"},
      {Error{{3, "say \"hi\"\n"}}, "Error(ErrorMsg { code: 3, message: \"say \\\"hi\\\"\\n\" })"},
      {WifiState{core::WifiConnState::AuthFailed, -70, {10, 0, 0, 5}, "lab"},
       "WifiState(WifiState { state: AuthFailed, rssi: -70, ip: [10, 0, 0, 5], ssid: \"lab\" })"},
      {WifiScanResult{{{"a", -40, true}}},
       "WifiScanResult(WifiScanResult { networks: [WifiNetwork { ssid: \"a\", rssi: -40, secure: "
       "true }] })"},
      {OtaChunk{64, std::vector<std::uint8_t>(1020, 1)},
       "OtaChunk(OtaChunk { offset: 64, data: <1020 bytes> })"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.message), c.text);
}

TEST(MessageDebugText, NeverShowsTheWifiPassword) {
  const SetWifi set{"home", "hunter2-correct-horse"};
  const std::string text = debug_text(set);
  EXPECT_EQ(text, "SetWifi(SetWifi { ssid: \"home\", password: <redacted> })");
  // Repeats the check on a fragment of the password alone, so it holds even if the expected
  // wording above is changed.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // The wire bytes still carry it.
  auto payload = encode_payload(set);
  // Stops the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(payload);
  const std::string wire(payload->begin(), payload->end());
  EXPECT_NE(wire.find("hunter2-correct-horse"), std::string::npos);
}

TEST(ProtocolErrorText, DisplayAndDebugForms) {
  struct Case {
    ProtocolError error;
    std::string display;
    std::string debug;
  };
  // The initialisers follow each record's own member order: UnsupportedVersion takes got first,
  // whereas PayloadTooShort and CrcMismatch take expected first. Code 0x03 covers the zero padding
  // to two hex digits, and 0x0A0B turns into 2571 in the debug form.
  const std::vector<Case> cases = {
      {NoMagic{}, "frame magic not found", "NoMagic"},
      {Incomplete{}, "need more bytes to complete the frame", "Incomplete"},
      {UnsupportedVersion{2, 1}, "unsupported protocol version 2 (this build speaks 1)",
       "UnsupportedVersion { got: 2, expected: 1 }"},
      {UnknownType{0x03}, "unknown message type 0x03", "UnknownType(3)"},
      {UnknownType{0xAB}, "unknown message type 0xAB", "UnknownType(171)"},
      {PayloadTooShort{8, 5}, "payload of 5 bytes is too short, needed 8",
       "PayloadTooShort { expected: 8, got: 5 }"},
      {PayloadTooLong{1021}, "payload length 1021 exceeds the maximum frame size",
       "PayloadTooLong(1021)"},
      {CrcMismatch{0x0A0B, 0xBEEF}, "CRC mismatch: frame says 0x0A0B, computed 0xBEEF",
       "CrcMismatch { expected: 2571, got: 48879 }"},
      {OutOfRange{"wifi state", 5}, "value 5 is out of range for wifi state",
       "OutOfRange { field: \"wifi state\", value: 5 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.error), c.display);
    EXPECT_EQ(debug_text(c.error), c.debug);
  }
}

}  // namespace
}  // namespace bv::protocol
