/*
 * Checks the JSON form of UiSnapshot in both directions, and its conversion to controller output.
 * One table, kKeys, holds the key order and the rule for a missing key; the writer test walks it
 * by index and the missing-key test walks it by rule. Most tests start from full_snapshot() or a
 * default UiSnapshot, write it with to_compact, and then compare the text, parse it, or damage it
 * and read it again. A new field therefore needs an entry in kKeys, a value in the sample and a
 * place in both golden texts.
 */
#include "bv/daemon/ui_snapshot.hpp"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bv/daemon/ui_snapshot_json.hpp"
#include "bv/json/json.hpp"
#include "snapshot_sample.hpp"

namespace {

using bv::daemon::EngineModeDto;
using bv::daemon::UiSnapshot;
using bv::daemon::testing::full_snapshot;
using bv::json::from_text;
using bv::json::to_compact;
using bv::json::Value;

// NaN compares unequal to itself, so a snapshot holding it cannot be checked with ==; the tests
// look at the written text or at converted values instead.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The keys in writer order, and which of them a reader may find missing.
enum class Read { Required, Zeros, None };
// The index in this table is the expected position in the text, so entries cannot be reordered
// freely. `Zeros` means a missing key leaves zeros or false, and `None` means it leaves an empty
// optional. The lists wifiNetworks and profileChain are Required: an empty list has to be written
// as [], not left out.
const std::pair<std::string_view, Read> kKeys[] = {
    {"tick", Read::Required},
    {"fanLeftPercent", Read::Required},
    {"fanRightPercent", Read::Required},
    {"fanOutputs", Read::Zeros},
    {"fanBoosting", Read::Zeros},
    {"engineMode", Read::Required},
    {"controlMode", Read::Required},
    {"basePercent", Read::Required},
    {"demandPercent", Read::Required},
    {"directionalBias", Read::Required},
    {"effectAcceleration", Read::Required},
    {"effectBraking", Read::Required},
    {"effectGearShift", Read::Required},
    {"effectDrs", Read::Required},
    {"telemetry", Read::None},
    {"telemetryAgeMs", Read::None},
    {"detection", Read::Required},
    {"activeGameId", Read::None},
    {"connection", Read::Required},
    {"transport", Read::None},
    {"device", Read::None},
    {"deviceStatus", Read::None},
    {"link", Read::Required},
    {"deviceError", Read::None},
    {"deviceErrorRemedy", Read::None},
    {"deviceErrorKey", Read::None},
    {"deviceErrorRemedyKey", Read::None},
    {"deviceWifi", Read::None},
    {"wifiNetworks", Read::Required},
    {"otaProgress", Read::None},
    {"activeProfileId", Read::None},
    {"profileChain", Read::Required},
    {"engineHz", Read::Required},
    {"scenarioProgress", Read::None},
    {"settingsRevision", Read::Zeros},
    {"scenarioId", Read::None},
};

// Uses EXPECT because ASSERT returns without a value and so works only in void functions. After a
// failed parse the caller gets a default Value, and the test is already marked as failed.
Value parsed(std::string_view text) {
  auto v = bv::json::parse(text);
  EXPECT_TRUE(v) << v.error().text();
  return v ? std::move(*v) : Value();
}

// The written snapshot as a document without the member `key`.
Value without(const UiSnapshot& s, std::string_view key) {
  // Going through the parsed document removes a whole member, nested objects included, with no
  // text surgery on commas. The other members keep their order.
  Value whole = parsed(to_compact(s));
  std::vector<std::pair<bv::json::Member, Value>> kept;
  for (const auto& member : whole.members()) {
    if (member.first.key != key) kept.push_back(member);
  }
  return Value::object(std::move(kept));
}

TEST(UiSnapshot, WriterEmitsAllThirtySixKeysInOrder) {
  for (const UiSnapshot& s : {UiSnapshot{}, full_snapshot()}) {
    Value v = parsed(to_compact(s));
    // ASSERT, because the loop below indexes both sequences with the same counter and must not run
    // past the shorter one.
    ASSERT_EQ(v.members().size(), std::size(kKeys));
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      EXPECT_EQ(v.members()[i].first.key, kKeys[i].first) << i;
    }
  }
}

TEST(UiSnapshot, WriterGoldenWithEveryKey) {
  // Floats always carry a decimal point here (40.0) while integers do not (425), and 12.3F is
  // written in its short form. Empty optionals inside present objects, such as rpmRight and
  // trackConfig, are written as null.
  EXPECT_EQ(
      to_compact(full_snapshot()),
      R"({"tick":123456,"fanLeftPercent":42.5,"fanRightPercent":40.0,)"
      R"("fanOutputs":[42.5,40.0,12.3,0.0,100.0,7.5],"fanBoosting":[true,false,false,false,false,true],)"
      R"("engineMode":"telemetry",)"
      R"("controlMode":{"mode":"manual","detail":{"left":40.0,"right":40.0,"linked":true}},)"
      R"("basePercent":35.25,"demandPercent":42.5,"directionalBias":-0.25,)"
      R"("effectAcceleration":2.5,"effectBraking":-5.0,"effectGearShift":1.5,"effectDrs":0.0,)"
      R"("telemetry":{"timestampMs":1000,"packetId":7,"speedKmh":180.5,"rpm":7200.0,"maxRpm":8000.0,)"
      R"("gear":4,"throttle":1.0,"brake":0.0,"clutch":0.0,"steering":-0.125,"latG":1.25,"longG":-0.5,)"
      R"("vertG":0.125,"session":"race","location":"track","engineRunning":true,"ignition":true,)"
      R"("drsActive":false,"drsAvailable":null,)"
      R"("identity":{"carModel":"ferrari_296_gt3","carClass":"GT3","track":"spa","trackConfig":null},)"
      R"("environment":{"rain":null,"ambientTempC":21.5,"trackTempC":null}},)"
      R"("telemetryAgeMs":12,)"
      R"("detection":{"state":"connected","detail":{"gameId":"simulator","gameName":"Telemetry Simulator"}},)"
      R"("activeGameId":"simulator","connection":"connected","transport":"ble",)"
      R"("device":{"otaSupported":true,"fanChannels":6,"deviceId":"BV-0001","firmwareVersion":"1.4.2",)"
      R"("hardwareVersion":"rev-b","protocolVersion":1,"product":"Borvane Controller","chip":"esp32s3"},)"
      R"("deviceStatus":{"uptimeMs":60000,"resetReason":"powerOn","brownoutDetected":false,)"
      R"("applied":{"left":425,"right":400,"extra":[123,0,1000,75]},"failsafeActive":false,)"
      R"("selfTestPassed":false,"rpmLeft":1800,"rpmRight":null,"freeHeap":123456},)"
      R"("link":{"packetsSent":1000,"packetsReceived":990,"packetsDropped":2,"crcErrors":1,)"
      R"("framingErrors":3,"latencyMs":4.5,"txRateHz":100.0,"rxRateHz":4.0,"lastPacketAgeMs":20,)"
      R"("rssi":-61},)"
      R"("deviceError":"Your Borvane controller stopped responding.","deviceErrorRemedy":"Check the cable.",)"
      R"("deviceErrorKey":"err.transport.timeout","deviceErrorRemedyKey":"err.transport.timeout.fix",)"
      R"("deviceWifi":{"state":"connected","rssi":-55,"ip":"192.168.1.40","ssid":"Garage"},)"
      R"("wifiNetworks":[{"ssid":"Garage","rssi":-55,"secure":true},{"ssid":"Guest","rssi":-80,"secure":false}],)"
      R"("otaProgress":{"phase":"transferring","detail":{"sent":512,"total":1000}},)"
      R"("activeProfileId":"global","profileChain":["global","game-acc"],"engineHz":99.5,)"
      R"("scenarioProgress":0.5,"settingsRevision":7,"scenarioId":"fast_lap"})");
}

TEST(UiSnapshot, InitialSnapshotIsWrittenWithItsNullsAndDefaults) {
  // An empty optional is written as null and its key stays, so the set of top-level keys does not
  // depend on the state. The tagged values differ: controlMode and detection leave their `detail`
  // out when the variant has no data.
  EXPECT_EQ(
      to_compact(UiSnapshot{}),
      R"({"tick":0,"fanLeftPercent":0.0,"fanRightPercent":0.0,"fanOutputs":[0.0,0.0,0.0,0.0,0.0,0.0],)"
      R"("fanBoosting":[false,false,false,false,false,false],"engineMode":"idle",)"
      R"("controlMode":{"mode":"telemetry"},"basePercent":0.0,"demandPercent":0.0,"directionalBias":0.0,)"
      R"("effectAcceleration":0.0,"effectBraking":0.0,"effectGearShift":0.0,"effectDrs":0.0,)"
      R"("telemetry":null,"telemetryAgeMs":null,"detection":{"state":"waitingForSimulator"},)"
      R"("activeGameId":null,"connection":"disconnected","transport":null,"device":null,)"
      R"("deviceStatus":null,"link":{"packetsSent":0,"packetsReceived":0,"packetsDropped":0,)"
      R"("crcErrors":0,"framingErrors":0,"latencyMs":null,"txRateHz":0.0,"rxRateHz":0.0,)"
      R"("lastPacketAgeMs":null,"rssi":null},"deviceError":null,"deviceErrorRemedy":null,)"
      R"("deviceErrorKey":null,"deviceErrorRemedyKey":null,"deviceWifi":null,"wifiNetworks":[],)"
      R"("otaProgress":null,"activeProfileId":null,"profileChain":[],"engineHz":0.0,)"
      R"("scenarioProgress":null,"settingsRevision":0,"scenarioId":null})");
}

TEST(UiSnapshot, ReadsBackWhatItWrites) {
  for (const UiSnapshot& s : {UiSnapshot{}, full_snapshot()}) {
    auto r = from_text<UiSnapshot>(to_compact(s));
    ASSERT_TRUE(r) << r.error().text();
    // Whole-snapshot equality works only because neither sample holds a NaN.
    EXPECT_EQ(*r, s);
  }
}

TEST(UiSnapshot, MissingKeysAreRequiredZerosOrNone) {
  const UiSnapshot full = full_snapshot();
  for (const auto& [key, rule] : kKeys) {
    // Reads from a document already in memory, not from text, so the check below compares the
    // message alone, without a line and column.
    auto r = bv::json::Codec<UiSnapshot>::read(without(full, key));
    if (rule == Read::Required) {
      ASSERT_FALSE(r) << key;
      EXPECT_EQ(r.error().message(), "missing field `" + std::string(key) + "`");
      continue;
    }
    ASSERT_TRUE(r) << key << ": " << r.error().text();
    // Starts from the full sample and resets just the field whose key was removed. The comparison
    // then also proves that losing one key does not disturb the others.
    UiSnapshot expected = full;
    if (key == "fanOutputs") expected.fanOutputs = {};
    if (key == "fanBoosting") expected.fanBoosting = {};
    if (key == "settingsRevision") expected.settingsRevision = 0;
    if (key == "telemetry") expected.telemetry.reset();
    if (key == "telemetryAgeMs") expected.telemetryAgeMs.reset();
    if (key == "activeGameId") expected.activeGameId.reset();
    if (key == "transport") expected.transport.reset();
    if (key == "device") expected.device.reset();
    if (key == "deviceStatus") expected.deviceStatus.reset();
    if (key == "deviceError") expected.deviceError.reset();
    if (key == "deviceErrorRemedy") expected.deviceErrorRemedy.reset();
    if (key == "deviceErrorKey") expected.deviceErrorKey.reset();
    if (key == "deviceErrorRemedyKey") expected.deviceErrorRemedyKey.reset();
    if (key == "deviceWifi") expected.deviceWifi.reset();
    if (key == "otaProgress") expected.otaProgress.reset();
    if (key == "activeProfileId") expected.activeProfileId.reset();
    if (key == "scenarioProgress") expected.scenarioProgress.reset();
    if (key == "scenarioId") expected.scenarioId.reset();
    EXPECT_EQ(*r, expected) << key;
  }
}

TEST(UiSnapshot, NonFiniteNumbersAreWrittenAsNullAndARequiredNullDoesNotRead) {
  // Three kinds of place are spoiled: a plain number, an element of an array and an optional
  // number.
  UiSnapshot s = full_snapshot();
  s.engineHz = kNaN;
  s.fanOutputs[5] = std::numeric_limits<float>::infinity();
  s.scenarioProgress = kNaN;
  const std::string text = to_compact(s);
  EXPECT_NE(text.find(R"("engineHz":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fanOutputs":[42.5,40.0,12.3,0.0,100.0,null],)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("scenarioProgress":null,)"), std::string::npos) << text;
  EXPECT_TRUE(bv::json::parse(text)) << "still valid JSON";

  // A fresh sample with a single bad number. In the text above, the null inside fanOutputs comes
  // earlier, and the reader would stop there instead of at engineHz.
  UiSnapshot only_rate = full_snapshot();
  only_rate.engineHz = kNaN;
  const std::string rate_text = to_compact(only_rate);
  auto r = from_text<UiSnapshot>(rate_text);
  ASSERT_FALSE(r);
  // The offset counts from 0 and the column from 1, so offset plus length is the column of the
  // last letter of null. A match at offset 10 with its 15 characters ends at column 25.
  const auto column = rate_text.find(R"("engineHz":null)") + std::string_view(R"("engineHz":null)").size();
  EXPECT_EQ(r.error().text(),
            "invalid type: null, expected f32 at line 1 column " + std::to_string(column));
}

TEST(UiSnapshot, ReaderRefusesTheWholeSnapshotOnAnyFault) {
  const UiSnapshot full = full_snapshot();
  const std::string text = to_compact(full);
  // Each call edits its own copy of the good text, at the first match only, so a case carries
  // exactly one fault. The EXPECT names a fragment that no longer occurs in the sample, for
  // example after a value there was changed.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = text;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  // The strings are owned because each replaced() result is a temporary. Turning `[true,` into
  // `[true,true,` makes seven flags, and the extra one is reported as trailing characters.
  // Removing `linked` shows that a fault deep inside controlMode refuses the whole snapshot.
  const std::pair<std::string, std::string_view> cases[] = {
      {replaced(R"("fanOutputs":[42.5,40.0,12.3,0.0,100.0,7.5])", R"("fanOutputs":[1,2,3])"),
       "invalid length 3, expected an array of length 6"},
      {replaced(R"("fanBoosting":[true,)", R"("fanBoosting":[true,true,)"), "trailing characters"},
      {replaced(R"("engineMode":"telemetry")", R"("engineMode":"turbo")"),
       "unknown variant `turbo`, expected one of `telemetry`, `manual`, `failsafe`, `idle`"},
      {replaced(R"(,"linked":true)", ""), "missing field `linked`"},
      {replaced(R"("tick":123456)", R"("tick":-1)"), "invalid value: integer `-1`, expected u64"},
      {replaced(R"("settingsRevision":7)", R"("settingsRevision":7,"tick":1)"), "duplicate field `tick`"},
      {replaced(R"("connection":"connected")", R"("connection":null)"),
       "expected value"},
  };
  for (const auto& [bad, message] : cases) {
    auto r = from_text<UiSnapshot>(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), message) << bad;
    // The exact column would shift with every change to the sample, so only its presence is
    // checked.
    EXPECT_TRUE(r.error().position().has_value()) << bad;
  }
}

TEST(UiSnapshot, EngineModeTexts) {
  // The mode is a bare JSON string, not an object with a tag like controlMode.
  const std::pair<EngineModeDto, std::string_view> cases[] = {
      {EngineModeDto::Telemetry, R"("telemetry")"},
      {EngineModeDto::Manual, R"("manual")"},
      {EngineModeDto::Failsafe, R"("failsafe")"},
      {EngineModeDto::Idle, R"("idle")"},
  };
  for (const auto& [mode, text] : cases) {
    EXPECT_EQ(to_compact(mode), text);
    EXPECT_EQ(from_text<EngineModeDto>(text), mode);
  }
}

TEST(UiSnapshot, FansConvertsPercentToPermille) {
  UiSnapshot s;
  s.fanLeftPercent = 55.56F;
  // A level that is not a number must turn the fan off, so the expected right value is 0.
  s.fanRightPercent = kNaN;
  // Entries 1 and 2 are not used: left and right come from the engine's own two levels.
  s.fanOutputs = {99.0F, 99.0F, 150.0F, -3.0F, kNaN, 12.25F};
  // 55.56 percent is 555.6 permille and rounds to 556. In the extras, 150 is capped at 1000, -3
  // and NaN become 0, and 12.25 gives 122.5, which rounds up to 123. Had the first two outputs
  // been used, left and right would both be 990.
  const bv::core::FanOutput fans = s.fans();
  EXPECT_EQ(fans.left, 556);
  EXPECT_EQ(fans.right, 0);
  EXPECT_EQ(fans.extra, (std::array<std::uint16_t, 4>{1000, 0, 0, 123}));
}

}  // namespace
