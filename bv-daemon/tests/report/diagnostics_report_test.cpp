/*
 * Pins the text and JSON forms of a DiagnosticsReport, along with the number and settings
 * formatting that feeds them. One shared sample report goes through both serialisers, so changing
 * a value there shifts the expectations of both. The text form hides addresses and home folders in
 * event messages, while the JSON form keeps the messages as recorded. The masking depends on the
 * environment, so the tests that rely on it set HOME before they serialise.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bv/daemon/diagnostics_report.hpp"
#include "bv/daemon/diagnostics_report_json.hpp"
#include "bv/json/json.hpp"
#include "bv/testkit/env_guard.hpp"

namespace bv::daemon {
namespace {

using testkit::EnvGuard;

TEST(PlainDecimal, ShortestExactFormWithoutTrailingZerosOrExponent) {
  // 0.1F and 33.3F have no exact binary form, so a careless conversion would print extra digits
  // such as 0.100000001. 1e7F is a value that printf's %g would write as 1e+07.
  const std::pair<float, std::string> cases[] = {
      {100.0F, "100"}, {72.5F, "72.5"}, {0.0F, "0"}, {10.0F, "10"}, {0.1F, "0.1"},
      {1e-3F, "0.001"}, {1e7F, "10000000"}, {-2.25F, "-2.25"}, {33.3F, "33.3"},
  };
  // Every row shares this one line, so the streamed value tells which row failed.
  for (const auto& [value, text] : cases) EXPECT_EQ(plain_decimal(value), text) << value;
}

TEST(WindSettingsSummary, DescribesTheSpeedMapLimitsAndSwitchesOnOneLine) {
  // Only the speed map is set, so the rest of the line pins the defaults: limits of 0–100% on both
  // sides, deadzone 10 km/h, Medium smoothing, directional off and master 100%.
  core::WindSettings linear;
  linear.speedMap = core::LinearMap{200.0F};
  EXPECT_EQ(wind_settings_summary(linear),
            "linear to 200 km/h; limits L 0–100% R 0–100%; deadzone 10 km/h; smoothing Medium; "
            "directional off; master 100%");

  core::WindSettings steps;
  // Only the number of bands reaches the summary. The contents of the six steps and the 5.0F
  // beside them do not appear in it.
  steps.speedMap = core::StepMap{std::vector<core::SpeedStep>(6), 5.0F};
  // Needed for the right pair to count at all: while the limits are linked, the right side shows
  // the left pair, as in the curve case below.
  steps.limits.linked = false;
  steps.limits.left = {12.5F, 80.0F};
  // Comes out as 0–100%: both bounds are brought into 0 to 100 and the smaller one is put first.
  steps.limits.right = {150.0F, -3.0F};  // stored out of range: the resolved pair is shown
  // Both decimals survive, so the summary does not round to one place the way the latency and rate
  // lines of the report do.
  steps.deadzone.startSpeedKmh = 7.25F;
  steps.smoothing.preset = core::SmoothingPreset::advanced;
  steps.directional.enabled = true;
  steps.masterScale = 72.5F;
  EXPECT_EQ(wind_settings_summary(steps),
            "steps, 6 bands; limits L 12.5–80% R 0–100%; deadzone 7.25 km/h; smoothing Advanced; "
            "directional on; master 72.5%");

  core::WindSettings curve;
  // The points are counted rather than listed, and the interpolation appears under its enumerator
  // name.
  curve.speedMap = core::CurveMap{std::vector<core::CurvePoint>(5), core::CurveInterpolation::MonotoneCubic};
  curve.limits.left = {20.0F, 90.0F};  // linked: the right side follows the left
  curve.smoothing.preset = core::SmoothingPreset::off;
  EXPECT_EQ(wind_settings_summary(curve),
            "curve, 5 points, MonotoneCubic; limits L 20–90% R 20–90%; deadzone 10 km/h; smoothing Off; "
            "directional off; master 100%");
}

// Sample report for the text golden test and the JSON test. The hardware version, the right fan's
// RPM and the signal strength stay unset, so the output also has to show how a missing value
// looks.
DiagnosticsReport connected_report() {
  DiagnosticsReport r;
  // Too large for 32 bits, so a narrowed timestamp would show up in either output.
  r.generatedAtMs = 1'765'886'400'123;
  r.appVersion = "0.6.0";
  r.platform = "linux";
  r.architecture = "x86_64";
  r.connectionState = core::ConnectionState::Connected;
  // Both outputs show this kind as "Wi-Fi", not as the enumerator name.
  r.transport = core::TransportKind::Tcp;
  core::DeviceIdentity id;
  id.deviceId = "BV-1A2B3C";
  id.firmwareVersion = "1.4.2";
  id.protocolVersion = 3;  // no hardware version reported
  r.device = id;
  core::DeviceStatus status;
  status.uptimeMs = 654321;
  status.resetReason = core::ResetReason::Brownout;
  status.brownoutDetected = true;
  // In tenths of a percent: the text turns 455 into 45.5% and 1000 into 100.0%, while the JSON
  // keeps the raw 455.
  status.applied.left = 455;
  status.applied.right = 1000;
  status.rpmLeft = 1830;  // no reading on the right
  status.freeHeap = 182'344;
  r.deviceStatus = status;
  r.link.packetsSent = 1200;
  r.link.packetsReceived = 1180;
  r.link.packetsDropped = 4;
  r.link.crcErrors = 2;
  r.link.framingErrors = 1;
  // The text rounds to one decimal: 3.26 becomes 3.3 ms, 99.96 goes up to 100.0 Hz, and the
  // engine's 199.94 further down becomes 199.9 Hz.
  r.link.latencyMs = 3.26F;
  r.link.txRateHz = 99.96F;
  r.link.rxRateHz = 10.0F;
  r.activeGame = "simulator";
  r.telemetryConnected = true;
  r.telemetryTornReads = 7;
  r.telemetryConnectFailures = 2;
  r.engineRateHz = 199.94F;
  r.engineOverruns = 3;
  r.reconnectAttempts = 5;
  r.activeProfile = "global-default";
  r.windSettingsSummary = "linear to 200 km/h; limits L 0–100% R 0–100%; deadzone 10 km/h; smoothing Medium; "
                          "directional off; master 100%";
  // Each message meets a different masking case: a bare IP address, a path under /home, a MAC
  // address next to an address with a port, and a path inside HOME. The four levels differ in
  // length, which shows the padding inside the brackets.
  r.events = {
      {1'765'886'400'000, "info", "device", "connecting to Borvane Controller (192.168.1.20)"},
      {1'765'886'400'050, "error", "firmware", "[0x0102] cannot write /home/racer/borvane/fw.bin"},
      {1'765'886'400'080, "warn", "remote", "peer AA:BB:CC:DD:EE:0F refused from 10.0.0.7:3412"},
      {1'765'886'400'090, "debug", "firmware", "log in /srv/sim/racer/x"},
  };
  return r;
}

TEST(DiagnosticsReportText, GoldenWithEveryBlockAndMaskedEventMessages) {
  // Lies outside /home on purpose, so the two path rules can be told apart: the last event sits
  // inside HOME and becomes ~/x, while the path under /home only has its user name replaced.
  EnvGuard home("HOME", "/srv/sim/racer");
  // Given no value, so that a USERPROFILE from the developer's own shell has no say in the masked
  // text.
  EnvGuard profile("USERPROFILE", std::nullopt);
  // Labels are padded to 17 characters, and the longest, "Connect failures", leaves a single space
  // before its value. A missing value prints as a dash, except that a missing fan reading says
  // "not measured". A new label longer than 16 characters would break the column.
  const std::string expected =
      "Borvane Diagnostics\n"
      "===================\n"
      "\n"
      "App version      0.6.0\n"
      "Platform         linux (x86_64)\n"
      "Generated        1765886400123 (unix ms)\n"
      "\n"
      "Controller\n"
      "----------\n"
      "State            Connected\n"
      "Transport        Wi-Fi\n"
      "Device ID        BV-1A2B3C\n"
      "Firmware         1.4.2\n"
      "Hardware         —\n"
      "Protocol         3\n"
      "Uptime           654321 ms\n"
      "Reset reason     Brownout\n"
      "Brownout         true\n"
      "Failsafe active  false\n"
      "Applied output   L 45.5%  R 100.0%\n"
      "Fan RPM          L 1830  R not measured\n"
      "Free heap        182344 bytes\n"
      "\n"
      "Link\n"
      "----\n"
      "Sent / received  1200 / 1180\n"
      "Dropped          4\n"
      "CRC errors       2\n"
      "Framing errors   1\n"
      "Latency          3.3 ms\n"
      "Rate             tx 100.0 Hz  rx 10.0 Hz\n"
      "Signal           —\n"
      "\n"
      "Telemetry\n"
      "---------\n"
      "Game             simulator\n"
      "Connected        true\n"
      "Torn reads       7\n"
      "Connect failures 2\n"
      "\n"
      "Engine\n"
      "------\n"
      "Rate             199.9 Hz\n"
      "Overruns         3\n"
      "Reconnects       5\n"
      "Profile          global-default\n"
      "Settings         linear to 200 km/h; limits L 0–100% R 0–100%; deadzone 10 km/h; smoothing Medium; "
      "directional off; master 100%\n"
      "\n"
      "Recent events\n"
      "-------------\n"
      "[ INFO] device       connecting to Borvane Controller (<ip>)\n"
      "[ERROR] firmware     [0x0102] cannot write /home/<user>/borvane/fw.bin\n"
      "[ WARN] remote       peer <mac:0F> refused from <ip>:3412\n"
      "[DEBUG] firmware     log in ~/x\n";
  // The whole string is compared, so any change of spacing, wording or order fails here. Masking
  // leaves some detail in place: the last MAC byte 0F, the port 3412 and the code [0x0102] are all
  // still readable.
  EXPECT_EQ(to_text(connected_report()), expected);
}

TEST(DiagnosticsReportText, WithoutAControllerTheBlocksAreLeftOutAndTheTextEndsAtTheEventsHeading) {
  // Transport, device and device status stay unset. The Controller block then stops after its
  // Transport line instead of listing a dash for every device field.
  DiagnosticsReport r;
  r.appVersion = "0.6.0";
  r.platform = "linux";
  r.architecture = "aarch64";
  // The sample report leaves this unset, so the two golden texts together cover both the dash and
  // the "-61 dBm" form.
  r.link.rssi = -61;
  r.windSettingsSummary = "steps, 6 bands; limits L 0–100% R 0–100%; deadzone 10 km/h; smoothing Low; directional off; master 100%";
  const std::string expected =
      "Borvane Diagnostics\n"
      "===================\n"
      "\n"
      "App version      0.6.0\n"
      "Platform         linux (aarch64)\n"
      "Generated        0 (unix ms)\n"
      "\n"
      "Controller\n"
      "----------\n"
      "State            Disconnected\n"
      "Transport        —\n"
      "\n"
      "Link\n"
      "----\n"
      "Sent / received  0 / 0\n"
      "Dropped          0\n"
      "CRC errors       0\n"
      "Framing errors   0\n"
      "Latency          —\n"
      "Rate             tx 0.0 Hz  rx 0.0 Hz\n"
      "Signal           -61 dBm\n"
      "\n"
      "Telemetry\n"
      "---------\n"
      "Game             none\n"
      "Connected        false\n"
      "Torn reads       0\n"
      "Connect failures 0\n"
      "\n"
      "Engine\n"
      "------\n"
      "Rate             0.0 Hz\n"
      "Overruns         0\n"
      "Reconnects       0\n"
      "Profile          —\n"
      "Settings         steps, 6 bands; limits L 0–100% R 0–100%; deadzone 10 km/h; smoothing Low; directional off; master 100%\n"
      "\n"
      "Recent events\n"
      "-------------\n";
  EXPECT_EQ(to_text(r), expected);
}

TEST(DiagnosticsReportText, FiveHundredEventsGiveFiveHundredLinesInRingOrder) {
  DiagnosticsReport r;
  // The index in each message makes a lost, repeated or reordered event visible in the comparison
  // below.
  for (int i = 0; i < 500; ++i) r.events.push_back({0, "info", "device", "event " + std::to_string(i)});
  const std::string text = to_text(r);
  const std::string heading = "Recent events\n-------------\n";
  const std::size_t start = text.find(heading);
  // Stops the test if the heading is missing. Otherwise adding the heading's length to npos would
  // wrap round to a small offset and the comparison would start at a meaningless place.
  ASSERT_NE(start, std::string::npos);
  std::string expected_tail;
  for (int i = 0; i < 500; ++i) expected_tail += "[ INFO] device       event " + std::to_string(i) + "\n";
  // Compares everything after the heading, so a shortened list or an extra closing line fails as
  // well.
  EXPECT_EQ(text.substr(start + heading.size()), expected_tail);
}

TEST(DiagnosticsReportJson, NineteenKeysInOrderWithNullsAndUnmaskedEvents) {
  // Now matches the path in the second event, so masking would have to change that message if the
  // JSON form applied it. The check below expects it intact.
  EnvGuard home("HOME", "/home/racer");
  // ordered_json keeps the keys as they stand in the text. Plain nlohmann::json would sort them by
  // name, and the order check below would say nothing about the serialiser.
  const auto parsed = nlohmann::ordered_json::parse(json::to_compact(connected_report()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "generatedAtMs", "appVersion",         "platform",           "architecture",
      "connectionState", "transport",        "device",             "deviceStatus",
      "link",            "activeGame",       "telemetryConnected", "telemetryTornReads",
      "telemetryConnectFailures", "engineRateHz", "engineOverruns", "reconnectAttempts",
      "activeProfile",   "windSettingsSummary", "events"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(parsed["generatedAtMs"], 1'765'886'400'123ULL);
  EXPECT_EQ(parsed["platform"], "linux");
  EXPECT_EQ(parsed["connectionState"], "Connected");
  EXPECT_EQ(parsed["transport"], "Wi-Fi");
  EXPECT_EQ(parsed["device"]["deviceId"], "BV-1A2B3C");
  EXPECT_TRUE(parsed["device"]["hardwareVersion"].is_null());
  EXPECT_EQ(parsed["deviceStatus"]["applied"]["left"], 455);
  EXPECT_EQ(parsed["link"]["crcErrors"], 2);
  EXPECT_EQ(parsed["engineOverruns"], 3);
  EXPECT_EQ(parsed["reconnectAttempts"], 5);
  // The checks below index into the array, so a wrong size has to end the test here.
  ASSERT_EQ(parsed["events"].size(), 4U);
  EXPECT_EQ(parsed["events"][1]["message"], "[0x0102] cannot write /home/racer/borvane/fw.bin");
  // Comparing the dumped text also pins the order of the four keys inside an event.
  EXPECT_EQ(parsed["events"][2].dump(),
            R"({"timestampMs":1765886400080,"level":"warn","source":"remote","message":"peer AA:BB:CC:DD:EE:0F refused from 10.0.0.7:3412"})");

  DiagnosticsReport empty;
  // Key order plays no part here, so the sorting json type is enough. A default report has to
  // write its unset fields as null and its empty event list as an array, not as null.
  const auto bare = nlohmann::json::parse(json::to_compact(empty));
  for (const char* key : {"transport", "device", "deviceStatus", "activeGame", "activeProfile"}) {
    EXPECT_TRUE(bare[key].is_null()) << key;
  }
  EXPECT_EQ(bare["connectionState"], "Disconnected");
  EXPECT_TRUE(bare["events"].is_array());
  EXPECT_TRUE(bare["events"].empty());
}

}  // namespace
}  // namespace bv::daemon
