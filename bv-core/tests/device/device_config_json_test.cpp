// JSON form of the controller configuration: every key may be missing and takes its default.

#include <gtest/gtest.h>

#include "bv/core/device_config.hpp"
#include "bv/core/device_config_json.hpp"
#include "bv/json/json.hpp"

namespace bv::core {
namespace {

using bv::json::from_text;
using bv::json::to_compact;

TEST(DeviceConfigJson, DefaultCompactForm) {
  EXPECT_EQ(to_compact(DeviceConfig{}),
            R"({"failsafeTimeoutMs":1000,"pwmFrequencyHz":25000,"statusIntervalMs":250,)"
            R"("invertLeft":false,"invertRight":false,"tachEnabled":false})");
}

TEST(DeviceConfigJson, PrettyFormReadsBack) {
  // The 70000 does not fit in 16 bits, so a narrower interval field would fail here.
  const DeviceConfig c{500, 20000, 70000, true, false, true};
  const std::string pretty = bv::json::to_pretty(c);
  EXPECT_EQ(pretty,
            "{\n  \"failsafeTimeoutMs\": 500,\n  \"pwmFrequencyHz\": 20000,\n"
            "  \"statusIntervalMs\": 70000,\n  \"invertLeft\": true,\n  \"invertRight\": false,\n"
            "  \"tachEnabled\": true\n}");
  EXPECT_EQ(from_text<DeviceConfig>(pretty), c);
}

TEST(DeviceConfigJson, MissingKeysTakeDefaults) {
  EXPECT_EQ(from_text<DeviceConfig>("{}"), DeviceConfig{});
  DeviceConfig pwm;
  pwm.pwmFrequencyHz = 20000;
  // An unknown key is skipped together with its whole nested value, and the known key beside it
  // still counts.
  EXPECT_EQ(from_text<DeviceConfig>(R"({"pwmFrequencyHz":20000,"meaningless":[1,{"a":null}]})"), pwm);
  DeviceConfig failsafe;
  failsafe.failsafeTimeoutMs = 500;
  // The array form fills fields in declaration order and may end early: 500 goes to the first
  // field and the other five keep their defaults.
  EXPECT_EQ(from_text<DeviceConfig>("[500]"), failsafe);
  EXPECT_EQ(from_text<DeviceConfig>("[]"), DeviceConfig{});
  EXPECT_EQ(from_text<DeviceConfig>("[1,2,3,true,true,true]"), (DeviceConfig{1, 2, 3, true, true, true}));
}

TEST(DeviceConfigJson, Refusals) {
  // Column 31 is the closing quote of the second key, so the repeat is refused before its value is
  // read.
  EXPECT_EQ(from_text<DeviceConfig>(R"({"invertLeft":true,"invertLeft":false})").error().text(),
            "duplicate field `invertLeft` at line 1 column 31");
  // A short array is accepted, but a seventh element has no field to go to.
  EXPECT_FALSE(from_text<DeviceConfig>("[1,2,3,true,true,true,7]"));
  EXPECT_FALSE(from_text<DeviceConfig>(R"({"invertLeft":"yes"})"));
  EXPECT_FALSE(from_text<DeviceConfig>(R"({"failsafeTimeoutMs":-5})"));
  // This is 2^32, one more than an unsigned 32-bit field can hold.
  EXPECT_FALSE(from_text<DeviceConfig>(R"({"failsafeTimeoutMs":4294967296})"));
  EXPECT_FALSE(from_text<DeviceConfig>(R"({"statusIntervalMs":2.5})"));
  // Null does not count as a missing key, so it is an error and does not bring in the default.
  EXPECT_FALSE(from_text<DeviceConfig>(R"({"statusIntervalMs":null})"));
  EXPECT_FALSE(from_text<DeviceConfig>("null"));
  EXPECT_FALSE(from_text<DeviceConfig>("true"));
}

}  // namespace
}  // namespace bv::core
