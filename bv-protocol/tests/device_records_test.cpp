/*
 * Checks the conversions between wire records and the core device types: status, configuration,
 * Wi-Fi state, scan results and identity. Most tests build a wire record, convert it and compare
 * the whole result, so a member that is left unset or mixed up shows. The cases centre on what the
 * wire form cannot say directly, such as values that are absent, flag bits and codes outside the
 * known range.
 */
#include "bv/protocol/device_records.hpp"

#include <gtest/gtest.h>

#include "bv/core/device_status_json.hpp"
#include "bv/core/device_wifi_json.hpp"
#include "bv/json/json.hpp"

namespace bv::protocol {
namespace {

// Builds a status whose fields hold distinct values, so that swapped fields are noticed. Callers
// vary only the flags and the reset code, whose default of 1 means PowerOn.
Status status_with(std::uint16_t flags, std::uint8_t reset_reason = 1) {
  Status s;
  s.uptime_ms = 60000;
  s.applied_left = 400;
  s.applied_right = 1500;  // taken as it is
  s.last_seq = 9;
  s.flags = flags;
  s.reset_reason = reset_reason;
  s.reserved = 3;
  s.free_heap = 123456;
  s.rpm_left = 1200;
  s.rpm_right = 1100;
  return s;
}

// 0x0017 sets bits 0, 1, 2 and 4, which together turn on all three booleans and both speeds.
// 0x0008 sets bit 3 alone, and nothing checked here may react to it.
TEST(StatusToDevice, FlagsAndRpmValues) {
  const auto all = status_to_device(status_with(0x0017));
  EXPECT_TRUE(all.failsafeActive);
  EXPECT_TRUE(all.brownoutDetected);
  EXPECT_TRUE(all.selfTestPassed);
  EXPECT_EQ(all.rpmLeft, 1200);
  EXPECT_EQ(all.rpmRight, 1100);

  const auto none = status_to_device(status_with(0x0008));
  EXPECT_FALSE(none.failsafeActive);
  EXPECT_FALSE(none.brownoutDetected);
  EXPECT_FALSE(none.selfTestPassed);
  EXPECT_FALSE(none.rpmLeft.has_value());
  EXPECT_FALSE(none.rpmRight.has_value());
}

// Flag 0x0004 on its own is enough to make the two speeds present. The applied level of 1500 must
// come through without being clamped to 1000.
TEST(StatusToDevice, WholeRecord) {
  core::DeviceStatus expected;
  expected.uptimeMs = 60000;
  expected.resetReason = core::ResetReason::PowerOn;
  expected.applied = core::FanOutput{400, 1500, {0, 0, 0, 0}};
  expected.freeHeap = 123456;
  expected.rpmLeft = 1200;
  expected.rpmRight = 1100;
  EXPECT_EQ(status_to_device(status_with(0x0004)), expected);
}

// The speeds are non-zero in the record, but without their flag the keys stay in the JSON with
// null as the value.
TEST(StatusToDevice, RpmWithoutTheValidBitIsWrittenAsNull) {
  const std::string json = bv::json::to_compact(status_to_device(status_with(0)));
  EXPECT_NE(json.find(R"("rpmLeft":null,"rpmRight":null)"), std::string::npos) << json;
}

TEST(StatusToDevice, ResetReasons) {
  struct Case {
    std::uint8_t code;
    core::ResetReason reason;
  };
  // Codes 1 to 7 each have a reason of their own. Code 0 and codes past the end, tried with 8 and
  // 255, fall back to Unknown instead of failing.
  for (const auto& c : std::vector<Case>{{0, core::ResetReason::Unknown},
                                         {1, core::ResetReason::PowerOn},
                                         {2, core::ResetReason::ExternalPin},
                                         {3, core::ResetReason::Software},
                                         {4, core::ResetReason::Panic},
                                         {5, core::ResetReason::Watchdog},
                                         {6, core::ResetReason::DeepSleep},
                                         {7, core::ResetReason::Brownout},
                                         {8, core::ResetReason::Unknown},
                                         {255, core::ResetReason::Unknown}}) {
    EXPECT_EQ(status_to_device(status_with(0, c.code)).resetReason, c.reason) << int{c.code};
  }
  EXPECT_EQ(bv::json::to_compact(core::ResetReason::Brownout), "\"brownout\"");
}

TEST(StatusToDevice, MultiStatusCarriesTheExtraChannels) {
  // A plain status has no extra channels, so they read as zeros.
  const auto single = status_to_device(status_with(0));
  EXPECT_EQ(single.applied.extra, (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
  const auto multi = status_to_device(StatusMulti{status_with(0), {10, 20, 30, 40}});
  EXPECT_EQ(multi.applied, (core::FanOutput{400, 1500, {10, 20, 30, 40}}));
}

TEST(ConfigToMsg, CapsTheIntervalAndSetsFlags) {
  core::DeviceConfig c;
  // The wire field has 16 bits, so 70000 must saturate at 65535; plain truncation would give 4464.
  // The frequency of 100000 is past 16 bits as well but has to arrive whole.
  c.statusIntervalMs = 70000;
  c.pwmFrequencyHz = 100000;
  c.invertRight = true;
  const auto m = config_to_msg(c);
  EXPECT_EQ(m.status_interval_ms, 65535);
  EXPECT_EQ(m.pwm_frequency_hz, 100000U);
  EXPECT_EQ(m.failsafe_timeout_ms, 1000U);
  // invertRight alone is bit 1. Adding the other two booleans below fills the lowest three bits,
  // giving 0x0007.
  EXPECT_EQ(m.flags, 0x0002);
  EXPECT_EQ(m.reserved, 0U);

  c.invertLeft = true;
  c.tachEnabled = true;
  EXPECT_EQ(config_to_msg(c).flags, 0x0007);
}

TEST(ConfigFromMsg, ReadsFlagBitsAndIgnoresTheRest) {
  // 0x00FF sets five bits beyond the three known flags, and the reserved field holds 42; neither
  // may affect the result.
  const auto c = config_from_msg(DeviceConfigMsg{500, 20000, 65535, 0x00FF, 42});
  EXPECT_EQ(c, (core::DeviceConfig{500, 20000, 65535, true, true, true}));
  EXPECT_EQ(config_from_msg(config_to_msg(core::DeviceConfig{})), core::DeviceConfig{});
}

TEST(WifiStateToCore, AddressAndNameAbsentWhenEmpty) {
  const auto none = wifi_state_to_core(WifiState{core::WifiConnState::Connecting, -90, {0, 0, 0, 0}, ""});
  EXPECT_EQ(none, (core::DeviceWifiState{core::WifiConnState::Connecting, -90, std::nullopt, std::nullopt}));
  EXPECT_EQ(bv::json::to_compact(none), R"({"state":"connecting","rssi":-90,"ip":null,"ssid":null})");

  const auto some = wifi_state_to_core(WifiState{core::WifiConnState::Connected, -55, {10, 0, 0, 5}, "lab"});
  EXPECT_EQ(some.ip, "10.0.0.5");
  EXPECT_EQ(some.ssid, "lab");
  EXPECT_EQ(ipv4_text({192, 168, 1, 20}), "192.168.1.20");
  EXPECT_EQ(ipv4_text({0, 0, 0, 1}), "0.0.0.1");
}

TEST(NetworksOf, KeepsOrderAndDuplicates) {
  const WifiScanResult r{{{"b", -50, true}, {"a", -40, false}, {"b", -50, true}}};
  EXPECT_EQ(networks_of(r), r.networks);
}

TEST(IdentityFromHelloAck, SetsAllEightMembers) {
  // The two records order their texts differently: "BV-01" comes third here but leads the texts in
  // the identity. The product name has no source in the acknowledgement. The six-outputs feature
  // gives 6 channels, and without it the count is 2.
  const HelloAck ack{1, kFeatureOta | kFeatureSixOutputs | kFeatureTach, "1.2.0", "rev-c", "BV-01", "esp32-s3"};
  core::DeviceIdentity expected{true, 6, "BV-01", "1.2.0", "rev-c", 1, "Borvane Controller", "esp32-s3"};
  EXPECT_EQ(identity_from_hello_ack(ack), expected);

  const HelloAck plain{1, 0, "", "", "", ""};
  const auto id = identity_from_hello_ack(plain);
  EXPECT_EQ(id.otaSupported, false);
  EXPECT_EQ(id.fanChannels, 2);
}

}  // namespace
}  // namespace bv::protocol
