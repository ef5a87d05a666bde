#pragma once
// The built-in telemetry simulator: a provider that builds a complete frame on every poll from the
// hand-set inputs or, while one plays, from a scenario sample.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "bv/core/clock.hpp"
#include "bv/core/telemetry.hpp"
#include "bv/telemetry/mock/scenario.hpp"
#include "bv/telemetry/mock/simulator_inputs.hpp"
#include "bv/telemetry/provider.hpp"

namespace bv::telemetry::mock {

inline constexpr std::string_view kSimulatorId = "simulator";
inline constexpr std::string_view kSimulatorName = "Telemetry Simulator";

struct SharedInputs {
  mutable std::shared_mutex mutex;
  SimulatorInputs value;
};

// The scenario that plays, by id, and how far it is (0..1).
struct ScenarioPlay {
  std::string id;
  float progress = 0.0F;

  friend bool operator==(const ScenarioPlay&, const ScenarioPlay&) = default;
};

struct SharedScenario {
  mutable std::shared_mutex mutex;
  std::optional<RunningScenario> value;
};

// Cheap to copy; copies share the inputs and the running scenario. The clock must outlive every
// copy and every provider made from it.
class SimulatorHandle {
 public:
  explicit SimulatorHandle(const core::MonotonicClock& clock = core::system_monotonic_clock());

  void set_inputs(SimulatorInputs inputs);
  // The hand-set inputs, also while a scenario plays.
  SimulatorInputs inputs() const;
  // Replaces whatever plays with `scenario` started now.
  void play(Scenario scenario);
  void stop_scenario();
  // None while nothing plays; otherwise at most 1.
  std::optional<float> scenario_progress() const;
  // The id and progress of what plays, read together; none while nothing plays.
  std::optional<ScenarioPlay> playing() const;

  const std::shared_ptr<SharedInputs>& shared_inputs() const { return inputs_; }
  const std::shared_ptr<SharedScenario>& shared_scenario() const { return scenario_; }
  const core::MonotonicClock& clock() const { return *clock_; }

 private:
  const core::MonotonicClock* clock_;
  std::shared_ptr<SharedInputs> inputs_;
  std::shared_ptr<SharedScenario> scenario_;
};

// The frame the simulator builds from channel values: pedals and steering limited, negative or
// NaN speed and rpm raised to 0, the fixed channels filled.
core::TelemetryFrame frame_from_inputs(const SimulatorInputs& v, std::uint64_t timestamp_ms,
                                       std::uint64_t packet_id);

class SimulatorProvider final : public TelemetryProvider {
 public:
  SimulatorProvider(std::shared_ptr<SharedInputs> inputs, std::shared_ptr<SharedScenario> scenario,
                    const core::MonotonicClock& clock);
  explicit SimulatorProvider(const SimulatorHandle& handle)
      : SimulatorProvider(handle.shared_inputs(), handle.shared_scenario(), handle.clock()) {}

  ProviderInfo info() const override;
  // Always game-not-running: the simulator is only ever made active by force.
  ProviderAvailability availability() const override;
  ConnectResult connect() override;
  PollResult poll() override;
  void disconnect() override;
  bool is_connected() const override { return connected_; }
  std::uint64_t torn_reads() const override { return 0; }

 private:
  const core::MonotonicClock* clock_;
  core::MonoTime created_at_;
  std::shared_ptr<SharedInputs> inputs_;
  std::shared_ptr<SharedScenario> scenario_;
  std::uint64_t packet_counter_ = 0;
  bool connected_ = false;
};

}  // namespace bv::telemetry::mock
