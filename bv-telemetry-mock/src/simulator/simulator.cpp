/*
 * Turns hand-set inputs or a playing scenario into telemetry frames. A handle writes both into two
 * mutex-guarded blocks held by shared_ptr, and a provider given the same blocks reads them on
 * poll, so a change shows up in the next frame. While a scenario yields values they replace the
 * hand-set ones; when it yields none, poll removes it and falls back on the inputs. poll returns
 * an error unless connect came first.
 */
#include "bv/telemetry/mock/simulator.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace bv::telemetry::mock {
namespace {

// NaN becomes 0, so no value outside the range leaves the simulator.
float limit(float v, float lo, float hi) {
  // std::clamp hands NaN back unchanged, because comparisons with NaN are false, so it has to be
  // caught first.
  if (std::isnan(v)) return 0.0F;
  return std::clamp(v, lo, hi);
}

// NaN > 0 is false, so NaN drops to 0 along with negatives; the mirrored test v < 0 would let it
// through.
float at_least_zero(float v) { return v > 0.0F ? v : 0.0F; }

}  // namespace

SimulatorHandle::SimulatorHandle(const core::MonotonicClock& clock)
    : clock_(&clock),
      inputs_(std::make_shared<SharedInputs>()),
      scenario_(std::make_shared<SharedScenario>()) {}

void SimulatorHandle::set_inputs(SimulatorInputs inputs) {
  std::unique_lock lock(inputs_->mutex);
  inputs_->value = std::move(inputs);
}

SimulatorInputs SimulatorHandle::inputs() const {
  std::shared_lock lock(inputs_->mutex);
  return inputs_->value;
}

void SimulatorHandle::play(Scenario scenario) {
  const core::MonoTime now = clock_->now();
  std::unique_lock lock(scenario_->mutex);
  scenario_->value.emplace(std::move(scenario), now);
}

void SimulatorHandle::stop_scenario() {
  std::unique_lock lock(scenario_->mutex);
  scenario_->value.reset();
}

std::optional<float> SimulatorHandle::scenario_progress() const {
  const std::optional<ScenarioPlay> play = playing();
  if (!play) return std::nullopt;
  return play->progress;
}

// Reads id and progress under one lock so both belong to the same scenario. It never removes
// anything: a scenario past its end is still reported until poll samples it.
std::optional<ScenarioPlay> SimulatorHandle::playing() const {
  const core::MonoTime now = clock_->now();
  std::shared_lock lock(scenario_->mutex);
  if (!scenario_->value) return std::nullopt;
  return ScenarioPlay{scenario_->value->scenario().id, scenario_->value->progress(now)};
}

core::TelemetryFrame frame_from_inputs(const SimulatorInputs& v, std::uint64_t timestamp_ms,
                                       std::uint64_t packet_id) {
  core::TelemetryFrame f;
  f.timestampMs = timestamp_ms;
  f.packetId = packet_id;
  f.speedKmh = at_least_zero(v.speedKmh);
  f.rpm = at_least_zero(v.rpm);
  f.maxRpm = 9000.0F;
  f.gear = v.gear;
  f.throttle = limit(v.throttle, 0.0F, 1.0F);
  f.brake = limit(v.brake, 0.0F, 1.0F);
  f.clutch = 0.0F;
  f.steering = limit(v.steering, -1.0F, 1.0F);
  f.latG = v.latG;
  f.longG = v.longG;
  f.vertG = 1.0F;
  f.session = v.session;
  f.location = v.location;
  // Strictly above 1 on the raw input: 1.0 gives false, 1.0001 true and NaN false.
  f.engineRunning = v.rpm > 1.0F;
  f.ignition = true;
  f.drsActive = v.drsActive;
  f.drsAvailable = true;
  f.identity.carModel = v.carModel;
  f.identity.track = v.track;
  f.environment.rain = 0.0F;
  f.environment.ambientTempC = 22.0F;
  f.environment.trackTempC = 30.0F;
  return f;
}

SimulatorProvider::SimulatorProvider(std::shared_ptr<SharedInputs> inputs,
                                     std::shared_ptr<SharedScenario> scenario,
                                     const core::MonotonicClock& clock)
    : clock_(&clock),
      created_at_(clock.now()),
      inputs_(std::move(inputs)),
      scenario_(std::move(scenario)) {}

ProviderInfo SimulatorProvider::info() const {
  return ProviderInfo{
      std::string(kSimulatorId),
      std::string(kSimulatorName),
      "Virtual channels driven from the Simulator page",
      "games.interface.simulator",
      {"windows", "macos", "ios"},
      core::ChannelSupport{true, true, true, true, true, true, true, true},
      std::nullopt,
  };
}

ProviderAvailability SimulatorProvider::availability() const { return availability::GameNotRunning{}; }

ConnectResult SimulatorProvider::connect() {
  connected_ = true;
  // Ids restart at 1 with each connection, since poll increments before it builds the frame.
  // created_at_ stays as it was, so timestamps run on across reconnects.
  packet_counter_ = 0;
  return {};
}

void SimulatorProvider::disconnect() { connected_ = false; }

PollResult SimulatorProvider::poll() {
  if (!connected_) return std::unexpected(TelemetryError{ConnectionLost{std::string(kSimulatorName)}});
  const core::MonoTime now = clock_->now();

  // The scenario lock is released before the inputs lock is taken: never both at once.
  std::optional<SimulatorInputs> values;
  {
    // Exclusive rather than shared, because sampling can move a looping scenario's start and an
    // ended scenario is removed here.
    std::unique_lock lock(scenario_->mutex);
    if (scenario_->value) {
      values = scenario_->value->sample(now);
      if (!values) scenario_->value.reset();  // ended
    }
  }
  if (!values) {
    std::shared_lock lock(inputs_->mutex);
    values = inputs_->value;
  }
  ++packet_counter_;
  return frame_from_inputs(*values, whole_ms_between(created_at_, now), packet_counter_);
}

}  // namespace bv::telemetry::mock
