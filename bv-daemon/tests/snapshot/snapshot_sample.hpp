/*
 * Builds one fixed UiSnapshot field by field and returns it by value, so a test can alter its own
 * copy without touching another's. The nested frame, identity and status are filled as locals
 * first and then assigned to their optional members. The golden text in the snapshot writer test
 * spells out these values, so the two must be changed together.
 */
#pragma once
// A snapshot with every key holding a value (telemetry present, six channels, a controller on
// Bluetooth LE in the middle of an update), for the writer and reader tests.

#include "bv/daemon/ui_snapshot.hpp"

namespace bv::daemon::testing {

inline UiSnapshot full_snapshot() {
  UiSnapshot s;
  s.tick = 123456;
  s.fanLeftPercent = 42.5F;
  s.fanRightPercent = 40.0F;
  s.fanOutputs = {42.5F, 40.0F, 12.3F, 0.0F, 100.0F, 7.5F};
  s.fanBoosting = {true, false, false, false, false, true};
  s.engineMode = EngineModeDto::Telemetry;
  // Manual here stands beside a Telemetry engine mode above: the values are picked to fill the
  // keys, not to form one consistent state.
  s.controlMode = control::Manual{40.0F, 40.0F, true};
  s.basePercent = 35.25F;
  s.demandPercent = 42.5F;
  s.directionalBias = -0.25F;
  s.effectAcceleration = 2.5F;
  s.effectBraking = -5.0F;
  s.effectGearShift = 1.5F;
  s.effectDrs = 0.0F;

  core::TelemetryFrame f;
  f.timestampMs = 1000;
  f.packetId = 7;
  f.speedKmh = 180.5F;
  f.rpm = 7200.0F;
  f.maxRpm = 8000.0F;
  f.gear = 4;
  f.throttle = 1.0F;
  f.brake = 0.0F;
  f.clutch = 0.0F;
  f.steering = -0.125F;
  f.latG = 1.25F;
  f.longG = -0.5F;
  f.vertG = 0.125F;
  f.session = core::SessionState::race;
  f.location = core::CarLocation::track;
  f.engineRunning = true;
  f.ignition = true;
  f.drsActive = false;
  f.identity.carModel = "ferrari_296_gt3";
  f.identity.carClass = "GT3";
  f.identity.track = "spa";
  f.environment.ambientTempC = 21.5F;
  // Fields not set above, such as drsAvailable, trackConfig and rain, stay empty, so the golden
  // text also covers nulls inside a present frame.
  s.telemetry = f;
  s.telemetryAgeMs = 12;

  s.detection = telemetry::detection::Connected{{"simulator", "Telemetry Simulator"}};
  s.activeGameId = "simulator";
  s.connection = core::ConnectionState::Connected;
  s.transport = core::TransportKind::Ble;

  core::DeviceIdentity id;
  id.otaSupported = true;
  id.fanChannels = 6;
  id.deviceId = "BV-0001";
  id.firmwareVersion = "1.4.2";
  id.hardwareVersion = "rev-b";
  id.protocolVersion = 1;
  id.product = "Borvane Controller";
  id.chip = "esp32s3";
  s.device = id;

  core::DeviceStatus status;
  status.uptimeMs = 60000;
  status.resetReason = core::ResetReason::PowerOn;
  // The same six levels as fanOutputs, in permille: 42.5 percent is 425, 12.3 is 123 and 7.5 is
  // 75.
  status.applied = core::FanOutput{425, 400, {123, 0, 1000, 75}};
  status.rpmLeft = 1800;
  status.freeHeap = 123456;
  s.deviceStatus = status;

  s.link.packetsSent = 1000;
  s.link.packetsReceived = 990;
  s.link.packetsDropped = 2;
  s.link.crcErrors = 1;
  s.link.framingErrors = 3;
  s.link.latencyMs = 4.5F;
  s.link.txRateHz = 100.0F;
  s.link.rxRateHz = 4.0F;
  s.link.lastPacketAgeMs = 20;
  s.link.rssi = -61;

  s.deviceError = "Your Borvane controller stopped responding.";
  s.deviceErrorRemedy = "Check the cable.";
  s.deviceErrorKey = "err.transport.timeout";
  s.deviceErrorRemedyKey = "err.transport.timeout.fix";
  s.deviceWifi = core::DeviceWifiState{core::WifiConnState::Connected, -55, "192.168.1.40", "Garage"};
  s.wifiNetworks = {{"Garage", -55, true}, {"Guest", -80, false}};
  s.otaProgress = core::OtaProgress::transferring(512, 1000);
  s.activeProfileId = "global";
  s.profileChain = {"global", "game-acc"};
  s.engineHz = 99.5F;
  s.scenarioProgress = 0.5F;
  // Not zero, so that a reader falling back to zero for a missing key can be told from one that
  // kept the value.
  s.settingsRevision = 7;
  s.scenarioId = "fast_lap";
  return s;
}

}  // namespace bv::daemon::testing
