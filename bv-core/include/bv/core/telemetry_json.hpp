#pragma once
// JSON forms of the telemetry records. Keys are the member names in declaration order; optional
// members are written as null when absent; a frame is also readable as an array of its 21 values.

#include <array>
#include <string_view>
#include <tuple>

#include "bv/core/telemetry.hpp"
#include "bv/json/codec.hpp"

namespace bv::core {

// A required float of the frame. Producers keep these finite, but the simulator passes its
// accelerations through unchanged, so a value that is not finite must still read back: an
// infinity is written as a magnitude beyond the 32-bit range (which reads as that infinity) and
// NaN as 0, the value the wind path gives it anyway.
struct FrameFloatCodec {
  static json::Result<float> read(const json::Value& v);
  static void write(json::Writer& w, float f);
};

}  // namespace bv::core

template <>
struct bv::json::Enum<bv::core::SessionState> {
  static constexpr std::array<std::string_view, 9> names{
      "off", "loading", "practice", "qualifying", "race", "hotlap", "replay", "paused", "finished"};
};

template <>
struct bv::json::Enum<bv::core::CarLocation> {
  static constexpr std::array<std::string_view, 5> names{"unknown", "garage", "pitLane", "track",
                                                         "offTrack"};
};

template <>
struct bv::json::Record<bv::core::SessionIdentity> {
  using T = bv::core::SessionIdentity;
  static constexpr std::string_view expecting = "struct SessionIdentity";
  static constexpr auto fields =
      std::make_tuple(field("carModel", &T::carModel), field("carClass", &T::carClass),
                      field("track", &T::track), field("trackConfig", &T::trackConfig));
};

template <>
struct bv::json::Record<bv::core::Environment> {
  using T = bv::core::Environment;
  static constexpr std::string_view expecting = "struct Environment";
  static constexpr auto fields =
      std::make_tuple(field("rain", &T::rain), field("ambientTempC", &T::ambientTempC),
                      field("trackTempC", &T::trackTempC));
};

template <>
struct bv::json::Record<bv::core::TelemetryFrame> {
  using T = bv::core::TelemetryFrame;
  using F = bv::core::FrameFloatCodec;
  static constexpr std::string_view expecting = "struct TelemetryFrame";
  static constexpr auto fields = std::make_tuple(
      field("timestampMs", &T::timestampMs), field("packetId", &T::packetId),
      field_with<F>("speedKmh", &T::speedKmh), field_with<F>("rpm", &T::rpm),
      field_with<F>("maxRpm", &T::maxRpm), field("gear", &T::gear),
      field_with<F>("throttle", &T::throttle), field_with<F>("brake", &T::brake),
      field_with<F>("clutch", &T::clutch), field_with<F>("steering", &T::steering),
      field_with<F>("latG", &T::latG), field_with<F>("longG", &T::longG),
      field("vertG", &T::vertG), field("session", &T::session), field("location", &T::location),
      field("engineRunning", &T::engineRunning), field("ignition", &T::ignition),
      field("drsActive", &T::drsActive), field("drsAvailable", &T::drsAvailable),
      field("identity", &T::identity), field("environment", &T::environment));
};

// Only written (inside a provider's description).
template <>
struct bv::json::Record<bv::core::ChannelSupport> {
  using T = bv::core::ChannelSupport;
  static constexpr std::string_view expecting = "struct ChannelSupport";
  static constexpr auto fields = std::make_tuple(
      field("vertG", &T::vertG), field("engineRunning", &T::engineRunning),
      field("ignition", &T::ignition), field("drs", &T::drs), field("rain", &T::rain),
      field("ambientTemp", &T::ambientTemp), field("trackTemp", &T::trackTemp),
      field("carClass", &T::carClass));
};
