#pragma once
// The physical fans of the rig: one to six output channels of the fan controller, each with a
// name, an enabled flag, its mounting angle, an individual gain and optional own limits. The
// position in the list is the controller output (first = left output, second = right, then the
// four extra outputs). Layouts from outside pass through FanLayout::normalised before use.

#include <optional>
#include <string>
#include <vector>

#include "bv/core/setting_float.hpp"
#include "bv/core/settings.hpp"
#include "bv/json/codec.hpp"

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

  // Two enabled channels at full gain without own limits: "Fan 1" at -90 deg, "Fan 2" at +90.
  static FanLayout defaults();
  // At most six channels (an empty list gets one "Fan 1" in front); names without control
  // characters and cut to 40 characters; angles finite within -180..180; gains and own limits
  // within 0..100, limits ordered. Never fails.
  static FanLayout normalised(FanLayout layout);

  friend bool operator==(const FanLayout&, const FanLayout&) = default;
};

// "Fan {n}", n counted from 1.
std::string default_fan_name(std::size_t number);

}  // namespace bv::core

template <>
struct bv::json::Record<bv::core::FanChannel> {
  using C = core::FanChannel;
  static constexpr std::string_view expecting = "struct FanChannel";
  static constexpr auto fields =
      std::make_tuple(field("name", &C::name), field("enabled", &C::enabled),
                      field_with<core::SettingFloat>("angleDeg", &C::angleDeg),
                      field_with<core::SettingFloat>("gain", &C::gain), field("limits", &C::limits));
};

template <>
struct bv::json::Record<bv::core::FanLayout> {
  using C = core::FanLayout;
  static constexpr std::string_view expecting = "struct FanLayout";
  // A layout without "channels" (or an empty array form) takes the default channels.
  static C defaults() { return C::defaults(); }
  static constexpr auto fields = std::make_tuple(defaulted(field("channels", &C::channels)));
};
