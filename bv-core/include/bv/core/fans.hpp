#pragma once
// The physical fans of the rig: one to six output channels of the fan controller, each with a
// name, an enabled flag, its mounting angle, an individual gain and optional own limits. The
// position in the list is the controller output (first = left output, second = right, then the
// four extra outputs). Layouts from outside pass through FanLayout::normalised before use.

#include <optional>
#include <string>
#include <vector>

#include "bv/core/settings.hpp"

namespace bv::core {

inline constexpr std::size_t kMaxFanChannels = 6;
inline constexpr std::size_t kMaxFanNameChars = 40;

struct FanChannel {
  std::string name;         // after normalisation at most 40 characters, no control characters
  bool enabled = true;      // false: driven to 0
  float angleDeg = 0.0F;    // 0 front, -90 left, +90 right, +-180 rear
  float gain = 100.0F;      // percent
  std::optional<ChannelLimits> limits;  // absent: the side's limits of the wind settings

  friend bool operator==(const FanChannel&, const FanChannel&) = default;
};

struct FanLayout {
  std::vector<FanChannel> channels;

  // The first two default channels: "Fan 1" at -90 deg, "Fan 2" at +90.
  static FanLayout defaults();
  // At most six channels (an empty list gets one "Fan 1" in front); names without control
  // characters and cut to 40 characters; angles finite within -180..180; gains and own limits
  // within 0..100, limits ordered. Never fails.
  static FanLayout normalised(FanLayout layout);

  friend bool operator==(const FanLayout&, const FanLayout&) = default;
};

// "Fan {n}", n counted from 1.
std::string default_fan_name(std::size_t number);

// The channel a layout gets at position `index` (from 0) when it is added: named by its number,
// enabled, at full gain without own limits, placed left, right, rear left, rear right, front,
// rear (in front beyond those).
FanChannel default_fan_channel(std::size_t index);

}  // namespace bv::core
