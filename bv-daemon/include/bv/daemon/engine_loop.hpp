#pragma once
// The engine thread's loop: on fixed deadlines it copies the settings, control mode and newest
// telemetry frame out of the engine inputs, restarts the wind engine when a settings change
// makes its state meaningless, builds the engine's input from the control mode and the frame's
// age, runs one wind-engine tick and hands the result to the tick sink (the Daemon's on_tick).
// Late ticks are never made up: a tick that overruns starts the next period from its own end.
//
// Time comes from the injected clock and every wait goes through the injected sleeper, so the
// loop runs on fake time in tests; `tick` is one round and needs no thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "bv/core/clock.hpp"
#include "bv/core/fan_output.hpp"
#include "bv/core/settings.hpp"
#include "bv/core/telemetry.hpp"
#include "bv/daemon/control_mode.hpp"
#include "bv/daemon/loop_inputs.hpp"
#include "bv/core/sleeper.hpp"
#include "bv/wind/engine.hpp"
#include "bv/wind/engine_input.hpp"
#include "bv/wind/engine_output.hpp"

namespace bv::daemon {

inline constexpr float kMinEngineRateHz = 20.0F;
inline constexpr float kMaxEngineRateHz = 500.0F;
inline constexpr float kMinUiRateHz = 5.0F;
inline constexpr float kMaxUiRateHz = 60.0F;
// How long a fans mode drives the fans after it was set.
inline constexpr std::chrono::seconds kFansModeLife{10};
// How often the measured engine rate is taken.
inline constexpr std::chrono::seconds kRateWindow{1};

// What one engine tick hands to the sink.
struct TickReport {
  core::FanOutput fans;  // the output's fan levels, as offered to the controller
  float measuredRateHz = 0.0F;
  wind::EngineOutput output;
};

// The configured rate clamped to 20..500 (infinities included); a rate that is not a number
// runs at the default 100.
float clamp_engine_rate(float rate_hz);
// 1 / rate seconds, rounded to the nearest nanosecond.
core::Nanos engine_period(float clamped_rate_hz);
// The UI rate clamped to 5..60; one that is not a number counts as the default 25.
float clamp_ui_rate(float rate_hz);
// Refresh the snapshot on every N-th tick: N = max(1, round half away from zero of
// max(measured rate, 1) / clamped UI rate); a measured rate that is not a number counts as 1.
std::uint64_t snapshot_every(float measured_rate_hz, float ui_rate_hz);

// The wind engine's input for a control mode. `frame_age` is absent when no frame time is
// stored; `mode_elapsed` is the time since the mode last changed; `frame` is the one the engine
// gets (the empty frame when none is stored). Telemetry older than the time-out is stale only
// while that frame shows a driving session away from the garage and the pit lane, else off.
wind::EngineInput engine_input_for(const ControlMode& mode, std::optional<core::Nanos> frame_age,
                                   std::uint32_t telemetry_timeout_ms, core::Nanos mode_elapsed,
                                   const core::TelemetryFrame& frame);

class EngineLoop {
 public:
  using Sink = std::function<void(const TickReport&)>;

  // The set-up: the clamped rate and its period, a fresh engine, the first deadline one period
  // from now. The inputs, clock and sleeper must outlive the loop.
  EngineLoop(LoopInputs& inputs, Sink sink, float configured_rate_hz,
             const core::MonotonicClock& clock, core::Sleeper& sleeper);

  // Ticks until the stop flag is set (none at all if it already is).
  void run();
  // One round: the tick, then the wait for the next deadline.
  void tick();
  // The tick without the wait: copy the inputs, run the engine, report to the sink.
  void compute_and_report();
  // Waits for the deadline when it is ahead, else starts the next period now (and, when the
  // deadline has passed, counts an overrun in the inputs).
  void wait_for_deadline();

  float rate_hz() const { return rate_hz_; }
  core::Nanos period() const { return period_; }
  core::MonoTime deadline() const { return deadline_; }
  core::MonoTime last_tick_start() const { return last_tick_start_; }
  float measured_rate_hz() const { return measured_rate_; }
  // The input and dt of the last tick.
  const wind::EngineInput& last_input() const { return input_; }
  float last_dt() const { return dt_; }
  // Times the engine was started afresh by the reset rule.
  std::uint64_t resets() const { return resets_; }

 private:
  LoopInputs& inputs_;
  Sink sink_;
  const core::MonotonicClock& clock_;
  core::Sleeper& sleeper_;
  float rate_hz_;
  core::Nanos period_;

  wind::WindEngine engine_;
  // Copies kept between ticks so that copying the inputs reuses their storage.
  core::WindSettings settings_;
  bool have_previous_settings_ = false;
  core::WindSettings previous_settings_;
  ControlMode mode_copy_;
  ControlMode previous_mode_ = control::Disabled{};
  core::TelemetryFrame frame_;
  bool have_frame_ = false;
  core::MonoTime mode_since_;
  core::MonoTime last_tick_start_;
  core::MonoTime deadline_;
  core::MonoTime window_start_;
  std::uint64_t window_count_ = 0;
  float measured_rate_;
  wind::EngineInput input_ = wind::OffInput{};
  float dt_ = 0.0F;
  std::uint64_t resets_ = 0;
};

}  // namespace bv::daemon
