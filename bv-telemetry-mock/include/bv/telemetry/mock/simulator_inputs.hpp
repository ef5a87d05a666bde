/*
 * A plain value whose members all have defaults: zeros, practice on the track, no car model or
 * track name. Equality is memberwise, so float channels compare exactly and a NaN makes an object
 * unequal to itself.
 */
#pragma once
// The simulator's hand-set channel values; also what a scenario sample yields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bv/core/telemetry.hpp"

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
