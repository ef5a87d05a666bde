#pragma once
// What the controller reports about itself in its status messages, as the host keeps and shows it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bv/core/fan_output.hpp"

namespace bv::core {

// Why the controller last started; numbered as the wire reset code (any other code is Unknown).
enum class ResetReason : std::uint8_t {
  Unknown = 0,
  PowerOn = 1,
  ExternalPin = 2,
  Software = 3,
  Panic = 4,
  Watchdog = 5,
  DeepSleep = 6,
  Brownout = 7,
};

struct DeviceStatus {
  std::uint64_t uptimeMs = 0;
  ResetReason resetReason = ResetReason::Unknown;
  bool brownoutDetected = false;
  FanOutput applied;  // levels the controller applies, permille
  bool failsafeActive = false;
  bool selfTestPassed = false;
  std::optional<std::uint16_t> rpmLeft;   // absent without a valid reading
  std::optional<std::uint16_t> rpmRight;
  std::uint32_t freeHeap = 0;  // bytes

  friend bool operator==(const DeviceStatus&, const DeviceStatus&) = default;
};

}  // namespace bv::core
