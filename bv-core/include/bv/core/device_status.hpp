#pragma once
// What the controller reports about itself in its status messages, as the host keeps and shows it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "bv/core/fan_output.hpp"
#include "bv/core/fan_output_json.hpp"
#include "bv/json/codec.hpp"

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

template <>
struct bv::json::Enum<bv::core::ResetReason> {
  static constexpr std::array<std::string_view, 8> names{
      "unknown", "powerOn", "externalPin", "software", "panic", "watchdog", "deepSleep", "brownout"};
};

// JSON: `selfTestPassed` may be missing (false), the rpm values missing or null; the rest is
// required.
template <>
struct bv::json::Record<bv::core::DeviceStatus> {
  using T = bv::core::DeviceStatus;
  static constexpr std::string_view expecting = "struct DeviceStatus";
  static constexpr auto fields = std::make_tuple(
      field("uptimeMs", &T::uptimeMs), field("resetReason", &T::resetReason),
      field("brownoutDetected", &T::brownoutDetected), field("applied", &T::applied),
      field("failsafeActive", &T::failsafeActive),
      defaulted(field("selfTestPassed", &T::selfTestPassed)), field("rpmLeft", &T::rpmLeft),
      field("rpmRight", &T::rpmRight), field("freeHeap", &T::freeHeap));
};
