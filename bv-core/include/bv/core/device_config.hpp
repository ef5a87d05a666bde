#pragma once
// The controller's settings as the host keeps, sends and shows them. Independent of the wire
// layout; the protocol layer converts between the two.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "bv/json/codec.hpp"

namespace bv::core {

// Every member has a default; together they are the default configuration.
struct DeviceConfig {
  std::uint32_t failsafeTimeoutMs = 1000;
  std::uint32_t pwmFrequencyHz = 25000;
  std::uint32_t statusIntervalMs = 250;  // sent capped at 65535
  bool invertLeft = false;
  bool invertRight = false;
  bool tachEnabled = false;

  friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

}  // namespace bv::core

// JSON: every key may be missing (and an array may be short) and then takes its default.
template <>
struct bv::json::Record<bv::core::DeviceConfig> {
  using T = bv::core::DeviceConfig;
  static constexpr std::string_view expecting = "struct DeviceConfig";
  static constexpr auto fields = std::make_tuple(
      defaulted(field("failsafeTimeoutMs", &T::failsafeTimeoutMs)),
      defaulted(field("pwmFrequencyHz", &T::pwmFrequencyHz)),
      defaulted(field("statusIntervalMs", &T::statusIntervalMs)),
      defaulted(field("invertLeft", &T::invertLeft)),
      defaulted(field("invertRight", &T::invertRight)),
      defaulted(field("tachEnabled", &T::tachEnabled)));
};
