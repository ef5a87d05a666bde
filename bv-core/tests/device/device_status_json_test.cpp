// JSON form of the controller status: required keys, `selfTestPassed` defaulting to false, the
// rpm values null when absent, the reset reason as its name.

#include <gtest/gtest.h>

#include "bv/core/device_status.hpp"
#include "bv/core/device_status_json.hpp"
#include "bv/json/json.hpp"

namespace bv::core {
namespace {

using bv::json::from_text;
using bv::json::to_compact;

// A status in which neighbouring values differ, so that a swapped field shows. The right rpm is
// left unset on purpose, which gives one present and one absent optional of the same kind.
DeviceStatus sample() {
  DeviceStatus s;
  s.uptimeMs = 60000;
  s.resetReason = ResetReason::Watchdog;
  s.brownoutDetected = true;
  s.applied = FanOutput{400, 1000, {10, 20, 30, 40}};
  s.failsafeActive = false;
  s.selfTestPassed = true;
  s.rpmLeft = 1200;
  s.freeHeap = 123456;
  return s;
}

TEST(DeviceStatusJson, WrittenWithEveryKeyInOrder) {
  EXPECT_EQ(to_compact(sample()),
            R"({"uptimeMs":60000,"resetReason":"watchdog","brownoutDetected":true,)"
            R"("applied":{"left":400,"right":1000,"extra":[10,20,30,40]},"failsafeActive":false,)"
            R"("selfTestPassed":true,"rpmLeft":1200,"rpmRight":null,"freeHeap":123456})");
  // Compares whole records, so the unset right rpm must survive as absent and not return as 0.
  EXPECT_EQ(from_text<DeviceStatus>(to_compact(sample())), sample());
  EXPECT_EQ(from_text<DeviceStatus>(bv::json::to_pretty(sample())), sample());
}

TEST(DeviceStatusJson, ResetReasonNames) {
  const std::vector<std::pair<ResetReason, std::string>> reasons = {
      {ResetReason::Unknown, "unknown"},   {ResetReason::PowerOn, "powerOn"},
      {ResetReason::ExternalPin, "externalPin"}, {ResetReason::Software, "software"},
      {ResetReason::Panic, "panic"},       {ResetReason::Watchdog, "watchdog"},
      {ResetReason::DeepSleep, "deepSleep"}, {ResetReason::Brownout, "brownout"}};
  // Each name is checked in both directions, which catches a writer and a reader that disagree
  // about one reason.
  for (const auto& [reason, name] : reasons) {
    EXPECT_EQ(to_compact(reason), "\"" + name + "\"");
    EXPECT_EQ(from_text<ResetReason>("\"" + name + "\""), reason);
  }
  // Names keep their exact case: the enumerator's own spelling is refused where "powerOn" is read.
  EXPECT_FALSE(from_text<ResetReason>(R"("PowerOn")"));
}

TEST(DeviceStatusJson, ReaderRules) {
  // The shortest accepted record: it leaves out the self-test flag and both rpm values and keeps
  // the six required keys.
  const std::string minimal =
      R"({"uptimeMs":1,"resetReason":"powerOn","brownoutDetected":false,)"
      R"("applied":{"left":0,"right":0,"extra":[0,0,0,0]},"failsafeActive":true,"freeHeap":5})";
  auto read = from_text<DeviceStatus>(minimal);
  // The checks below dereference the result, so a failed read has to end the test here with its
  // error text.
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->selfTestPassed);
  EXPECT_FALSE(read->rpmLeft.has_value());
  EXPECT_FALSE(read->rpmRight.has_value());
  EXPECT_TRUE(read->failsafeActive);

  // The same text as the minimal one without its last key, so that key alone can be the cause.
  EXPECT_EQ(from_text<DeviceStatus>(
                R"({"uptimeMs":1,"resetReason":"powerOn","brownoutDetected":false,)"
                R"("applied":{"left":0,"right":0,"extra":[0,0,0,0]},"failsafeActive":true})")
                .error()
                .message(),
            "missing field `freeHeap`");
  EXPECT_FALSE(from_text<DeviceStatus>(
      R"({"uptimeMs":1,"resetReason":"PowerOn","brownoutDetected":false,)"
      R"("applied":{"left":0,"right":0,"extra":[0,0,0,0]},"failsafeActive":true,"freeHeap":5})"));
  EXPECT_FALSE(from_text<DeviceStatus>(
      R"({"uptimeMs":1,"uptimeMs":2,"resetReason":"powerOn","brownoutDetected":false,)"
      R"("applied":{"left":0,"right":0,"extra":[0,0,0,0]},"failsafeActive":true,"freeHeap":5})"));
  // The nested output needs exactly four extra levels; an error there refuses the whole status.
  EXPECT_FALSE(from_text<DeviceStatus>(
      R"({"uptimeMs":1,"resetReason":"powerOn","brownoutDetected":false,)"
      R"("applied":{"left":0,"right":0,"extra":[0,0,0]},"failsafeActive":true,"freeHeap":5})"));
  // An rpm may be absent, but one that is present must fit: 70000 is above the 16-bit maximum of
  // 65535.
  EXPECT_FALSE(from_text<DeviceStatus>(
      R"({"uptimeMs":1,"resetReason":"powerOn","brownoutDetected":false,)"
      R"("applied":{"left":0,"right":0,"extra":[0,0,0,0]},"failsafeActive":true,"freeHeap":5,)"
      R"("rpmLeft":70000})"));
  // The array form carries all nine values in declaration order. The fields that an object may
  // omit are written out here, with null for the right rpm, and the nested output is an array too.
  EXPECT_EQ(from_text<DeviceStatus>(
                R"([60000,"watchdog",true,[400,1000,[10,20,30,40]],false,true,1200,null,123456])"),
            sample());
}

}  // namespace
}  // namespace bv::core
