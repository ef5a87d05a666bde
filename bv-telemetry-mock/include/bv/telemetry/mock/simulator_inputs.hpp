#pragma once
// The simulator's hand-set channel values; also what a scenario sample yields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "bv/core/telemetry.hpp"
#include "bv/core/telemetry_json.hpp"
#include "bv/json/codec.hpp"

namespace bv::telemetry::mock {

struct SimulatorInputs {
  float speedKmh = 0.0F;
  float rpm = 0.0F;
  float throttle = 0.0F;
  float brake = 0.0F;
  float steering = 0.0F;
  float latG = 0.0F;
  float longG = 0.0F;
  std::int8_t gear = 0;
  bool drsActive = false;
  core::SessionState session = core::SessionState::practice;
  core::CarLocation location = core::CarLocation::track;
  std::optional<std::string> carModel;
  std::optional<std::string> track;

  friend bool operator==(const SimulatorInputs&, const SimulatorInputs&) = default;
};

}  // namespace bv::telemetry::mock

// Eleven required keys from speedKmh to location; carModel and track optional; also readable as
// an array of thirteen values.
template <>
struct bv::json::Record<bv::telemetry::mock::SimulatorInputs> {
  using T = bv::telemetry::mock::SimulatorInputs;
  using F = bv::core::FrameFloatCodec;
  static constexpr std::string_view expecting = "struct SimulatorInputs";
  static constexpr auto fields = std::make_tuple(
      field_with<F>("speedKmh", &T::speedKmh), field_with<F>("rpm", &T::rpm),
      field_with<F>("throttle", &T::throttle), field_with<F>("brake", &T::brake),
      field_with<F>("steering", &T::steering), field_with<F>("latG", &T::latG),
      field_with<F>("longG", &T::longG), field("gear", &T::gear),
      field("drsActive", &T::drsActive), field("session", &T::session),
      field("location", &T::location), field("carModel", &T::carModel),
      field("track", &T::track));
};
