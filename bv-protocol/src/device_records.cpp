/*
 * Translates received controller messages into core records, and a core configuration back into
 * its wire payload. The functions share no state and return new values, so they can be called in
 * any order. Flag words are tested bit by bit, so unknown bits are ignored on receipt, and bits
 * without a matching setting go out as 0.
 */
#include "bv/protocol/device_records.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace bv::protocol {

core::DeviceStatus status_to_device(const Status& s) {
  core::DeviceStatus out;
  out.uptimeMs = s.uptime_ms;
  out.freeHeap = s.free_heap;
  // The range check comes before the cast, so 7 still maps to Brownout while 8 becomes Unknown
  // instead of a value with no enumerator.
  out.resetReason = s.reset_reason <= static_cast<std::uint8_t>(core::ResetReason::Brownout)
                        ? static_cast<core::ResetReason>(s.reset_reason)
                        : core::ResetReason::Unknown;
  out.failsafeActive = (s.flags & kStatusFailsafeActive) != 0;
  out.brownoutDetected = (s.flags & kStatusBrownoutDetected) != 0;
  out.selfTestPassed = (s.flags & kStatusSelfTestPassed) != 0;
  // Without the valid bit the rpm fields keep their defaults, so the numbers sent are not mistaken
  // for readings.
  if ((s.flags & kStatusRpmValid) != 0) {
    out.rpmLeft = s.rpm_left;
    out.rpmRight = s.rpm_right;
  }
  out.applied.left = s.applied_left;
  out.applied.right = s.applied_right;
  out.applied.extra = {0, 0, 0, 0};
  return out;
}

core::DeviceStatus status_to_device(const StatusMulti& s) {
  core::DeviceStatus out = status_to_device(s.status);
  // Replaces the four zeros the `Status` overload has just written, so this must follow that call.
  out.applied.extra = s.extra;
  return out;
}

DeviceConfigMsg config_to_msg(const core::DeviceConfig& c) {
  DeviceConfigMsg out;
  out.failsafe_timeout_ms = c.failsafeTimeoutMs;
  out.pwm_frequency_hz = c.pwmFrequencyHz;
  out.status_interval_ms =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(c.statusIntervalMs, 0xFFFF));
  out.flags = static_cast<std::uint16_t>((c.invertLeft ? kConfigInvertLeft : 0) |
                                         (c.invertRight ? kConfigInvertRight : 0) |
                                         (c.tachEnabled ? kConfigTachEnabled : 0));
  out.reserved = 0;
  return out;
}

core::DeviceConfig config_from_msg(const DeviceConfigMsg& m) {
  core::DeviceConfig out;
  out.failsafeTimeoutMs = m.failsafe_timeout_ms;
  out.pwmFrequencyHz = m.pwm_frequency_hz;
  out.statusIntervalMs = m.status_interval_ms;
  out.invertLeft = (m.flags & kConfigInvertLeft) != 0;
  out.invertRight = (m.flags & kConfigInvertRight) != 0;
  out.tachEnabled = (m.flags & kConfigTachEnabled) != 0;
  return out;
}

std::optional<std::string> ipv4_text(const std::array<std::uint8_t, 4>& ip) {
  if (ip == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return std::nullopt;
  return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
}

core::DeviceWifiState wifi_state_to_core(const WifiState& s) {
  core::DeviceWifiState out;
  out.state = s.state;
  out.rssi = s.rssi;
  out.ip = ipv4_text(s.ip);
  if (!s.ssid.empty()) out.ssid = s.ssid;
  return out;
}

std::vector<core::WifiNetwork> networks_of(const WifiScanResult& result) { return result.networks; }

core::DeviceIdentity identity_from_hello_ack(const HelloAck& ack) {
  core::DeviceIdentity id;
  id.otaSupported = (ack.device_features & kFeatureOta) != 0;
  // Six counts left, right and the four extra channels.
  id.fanChannels = (ack.device_features & kFeatureSixOutputs) != 0 ? 6 : 2;
  id.deviceId = ack.device_id;
  id.firmwareVersion = ack.firmware_version;
  id.hardwareVersion = ack.hardware_version;
  id.protocolVersion = ack.protocol_version;
  // The product name is a constant of the core library; the handshake carries none.
  id.product = std::string(core::kControllerProduct);
  id.chip = ack.chip;
  return id;
}

}  // namespace bv::protocol
