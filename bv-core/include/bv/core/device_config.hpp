#pragma once
// The controller's settings as the host keeps, sends and shows them. Independent of the wire
// layout; the protocol layer converts between the two.

#include <cstdint>
#include <string_view>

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
