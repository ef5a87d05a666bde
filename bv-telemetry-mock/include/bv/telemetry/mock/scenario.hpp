#pragma once
// Scripted drives for the simulator: keyframes sampled with linear interpolation, played once or
// in a loop. Only the built-ins exist; scenarios are never read from outside.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bv/core/clock.hpp"
#include "bv/telemetry/mock/simulator_inputs.hpp"

namespace bv::telemetry::mock {

struct Keyframe {
  std::uint32_t atMs = 0;  // after the scenario start
  float speedKmh = 0.0F;
  float rpm = 0.0F;
  float throttle = 0.0F;
  float brake = 0.0F;
  float steering = 0.0F;
  float latG = 0.0F;
  float longG = 0.0F;
  std::int8_t gear = 0;
  bool drsActive = false;

  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

struct Scenario {
  std::string id;
  std::string name;
  std::string description;
  std::vector<Keyframe> keyframes;  // ascending by atMs
  bool loops = false;

  // The values at t ms after the start; nothing without keyframes. Always session race on the
  // track, without car model or track name.
  std::optional<SimulatorInputs> sample_at(std::uint32_t t) const;
  // The last keyframe's atMs (0 without keyframes).
  std::uint32_t duration_ms() const;

  friend bool operator==(const Scenario&, const Scenario&) = default;
};

// A scenario being played, with the instant it started.
class RunningScenario {
 public:
  RunningScenario(Scenario scenario, core::MonoTime started_at)
      : scenario_(std::move(scenario)), started_at_(started_at) {}

  // Samples at the time elapsed since the start. Nothing once a non-looping scenario is past its
  // last keyframe (or for a scenario of duration 0); a looping one wraps by moving its start.
  std::optional<SimulatorInputs> sample(core::MonoTime now);
  // Elapsed / duration (duration at least 1 ms; 1 without keyframes), at most 1. Never wraps.
  float progress(core::MonoTime now) const;

  const Scenario& scenario() const { return scenario_; }
  core::MonoTime started_at() const { return started_at_; }

 private:
  Scenario scenario_;
  core::MonoTime started_at_;
};

// Whole milliseconds from `since` to `now` (0 if `now` is earlier).
std::uint64_t whole_ms_between(core::MonoTime since, core::MonoTime now);

// The built-in scenarios; each call builds fresh copies.
namespace scenario {
Scenario acceleration_run();  // "acceleration"
Scenario braking_zone();      // "braking"
Scenario fast_lap();          // "fast_lap"
Scenario corner_sequence();   // "corners"
Scenario gear_sweep();        // "gears"

// The five built-ins in the order acceleration, braking, fast_lap, corners, gears.
std::vector<Scenario> all();
// The first built-in whose id equals `id` byte for byte.
std::optional<Scenario> by_id(std::string_view id);
}  // namespace scenario

}  // namespace bv::telemetry::mock
