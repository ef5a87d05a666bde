// Writing the live snapshot to compact JSON, as the interface (up to 60 times a second) and every
// paired phone (10 times a second) receive it; and masking a long diagnostics message.

#include <string>

#include <benchmark/benchmark.h>

#include "bv/daemon/redact.hpp"
#include "bv/daemon/ui_snapshot.hpp"
#include "bv/daemon/ui_snapshot_json.hpp"
#include "bv/json/json.hpp"

namespace {

using namespace bv;

// Telemetry present, six channels, a controller connected over Bluetooth LE with its status,
// link statistics, Wi-Fi and two scanned networks.
daemon::UiSnapshot busy_snapshot() {
  daemon::UiSnapshot s;
  s.tick = 987654;
  s.fanLeftPercent = 63.27F;
  s.fanRightPercent = 58.91F;
  s.fanOutputs = {63.3F, 58.9F, 41.2F, 40.7F, 12.5F, 0.0F};
  s.fanBoosting = {false, false, true, true, false, false};
  s.engineMode = daemon::EngineModeDto::Telemetry;
  s.controlMode = daemon::control::Telemetry{};
  s.basePercent = 55.125F;
  s.demandPercent = 61.0937F;
  s.directionalBias = -0.3371F;
  s.effectAcceleration = 3.21F;
  s.effectBraking = -1.75F;
  s.effectGearShift = 0.0F;
  s.effectDrs = 2.0F;

  core::TelemetryFrame f;
  f.timestampMs = 51234567;
  f.packetId = 88123;
  f.speedKmh = 213.47F;
  f.rpm = 7841.3F;
  f.maxRpm = 8750.0F;
  f.gear = 5;
  f.throttle = 0.973F;
  f.brake = 0.0F;
  f.clutch = 0.0F;
  f.steering = -0.0417F;
  f.latG = 1.318F;
  f.longG = 0.212F;
  f.vertG = -0.041F;
  f.session = core::SessionState::race;
  f.location = core::CarLocation::track;
  f.engineRunning = true;
  f.ignition = true;
  f.drsActive = false;
  f.drsAvailable = true;
  f.identity = {"ferrari_296_gt3", "GT3", "spa", std::nullopt};
  f.environment = {0.0F, 19.5F, 27.25F};
  s.telemetry = f;
  s.telemetryAgeMs = 7;

  s.detection = telemetry::detection::Connected{{"simulator", "Telemetry Simulator"}};
  s.activeGameId = "simulator";
  s.connection = core::ConnectionState::Connected;
  s.transport = core::TransportKind::Ble;
  // Filled by position in the order the members are declared: update support, fan channels, id,
  // firmware, hardware, protocol version, product, chip. Neighbouring strings such as firmware and
  // hardware would swap without a compile error if the struct were reordered.
  s.device = core::DeviceIdentity{true, 6, "BV-0001", "1.4.2", "rev-b", 1, "Borvane Controller",
                                  "esp32s3"};
  core::DeviceStatus status;
  status.uptimeMs = 3600123;
  status.resetReason = core::ResetReason::PowerOn;
  // The same six levels as fanOutputs above, in permille: 63.3 percent is 633, and channels 2 to 5
  // go into the nested array. Keep the two in step when changing either.
  status.applied = core::FanOutput{633, 589, {412, 407, 125, 0}};
  status.rpmLeft = 1830;
  status.rpmRight = 1795;
  status.freeHeap = 181234;
  s.deviceStatus = status;
  // Also positional: sent, received, dropped, checksum errors, framing errors, latency in ms, send
  // rate, receive rate, age of the last packet in ms, signal strength in dBm. Both optional
  // members at the end are set, so their values are written rather than nulls.
  s.link = core::LinkStats{412345, 20345, 3, 1, 2, 6.25F, 100.0F, 4.0F, 18, -63};
  s.deviceWifi = core::DeviceWifiState{core::WifiConnState::Connected, -58, "192.168.1.40",
                                       "Garage"};
  s.wifiNetworks = {{"Garage", -58, true}, {"Guest", -81, false}};
  s.activeProfileId = "global";
  s.profileChain = {"global", "game-simulator"};
  s.engineHz = 99.97F;
  s.scenarioProgress = 0.4183F;
  s.settingsRevision = 42;
  s.scenarioId = "fast_lap";
  return s;
}

void BM_UiSnapshotWriteCompact(benchmark::State& state) {
  const daemon::UiSnapshot s = busy_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::to_compact(s);
    // The snapshot does not change between passes, so the size from the last pass stands for all
    // of them. It is reported as a plain count, not a rate.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UiSnapshotWriteCompact);

// A 4 KiB message full of paths, addresses and digits, the worst an event message holds.
void BM_RedactMessage(benchmark::State& state) {
  std::string text;
  // Whole copies of the 130-byte sample are appended, so the text ends at 32 copies, 4160 bytes,
  // slightly over the limit and never cut inside an address.
  while (text.size() < 4096) {
    text += "/home/player/.config/borvane peer 192.168.1.20:3412 fe80::1ff:fe23:4567:890a%wlan0 "
            "dev_C8_2B_96_1A_4F_E0 AA:BB:CC:DD:EE:0F v1.4.2 ";
  }
  // This must stay the prefix of the paths in the sample, or the home directory would no longer be
  // found in the text.
  const std::string homes[] = {"/home/player"};
  for (auto _ : state) {
    std::string masked = daemon::redact(text, homes);
    benchmark::DoNotOptimize(masked);
  }
  // Throughput counts the bytes of input, not of the masked result, whose length may differ.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactMessage);

}  // namespace
