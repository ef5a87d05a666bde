/*
 * Runs the wind engine at a fixed rate. Each tick copies the shared inputs, turns the control mode
 * and the frame's age into an engine input, runs the engine and hands the fans to the sink, then
 * sleeps until the next deadline. The loop's own state belongs to the thread that ticks; other
 * threads reach it only through LoopInputs. The free functions hold the rate limits and the choice
 * of input, apart from clocks and threads.
 */
#include "bv/daemon/engine_loop.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "bv/wind/reset_rule.hpp"

namespace bv::daemon {

// NaN needs its own answer because std::clamp would return it unchanged.
float clamp_engine_rate(float rate_hz) {
  if (std::isnan(rate_hz)) return 100.0F;
  return std::clamp(rate_hz, kMinEngineRateHz, kMaxEngineRateHz);
}

// Needs a clamped rate, since zero would divide by zero. 100 Hz gives 10,000,000 ns.
core::Nanos engine_period(float clamped_rate_hz) {
  return core::Nanos(std::llround(1e9 / static_cast<double>(clamped_rate_hz)));
}

float clamp_ui_rate(float rate_hz) {
  if (std::isnan(rate_hz)) return 25.0F;
  return std::clamp(rate_hz, kMinUiRateHz, kMaxUiRateHz);
}

// How many ticks lie between two snapshots, at least 1. 100 Hz over 25 Hz gives 4; 10 Hz over 25
// Hz rounds to 0 and is raised to 1, which keeps the caller's modulo valid.
std::uint64_t snapshot_every(float measured_rate_hz, float ui_rate_hz) {
  const float rate = std::isnan(measured_rate_hz) ? 1.0F : std::max(measured_rate_hz, 1.0F);
  // The quotient is at most 500 / 5 (the measured rate cannot exceed the clamped one by much), but
  // a huge or infinite rate must still give a usable whole number.
  const float n = std::round(rate / clamp_ui_rate(ui_rate_hz));
  // Written as a negation so that NaN is caught too; converting such values to an integer would be
  // undefined.
  if (!(n < 1e9F)) return 1'000'000'000;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(n));
}

wind::EngineInput engine_input_for(const ControlMode& mode, std::optional<core::Nanos> frame_age,
                                   std::uint32_t telemetry_timeout_ms, core::Nanos mode_elapsed,
                                   const core::TelemetryFrame& frame) {
  return std::visit(
      [&](const auto& m) -> wind::EngineInput {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, control::Telemetry>) {
          if (!frame_age) return wind::OffInput{};
          // A frame exactly as old as the timeout still counts as fresh. Beyond it, the engine
          // gets the stale input only if the last frame showed live driving, and is otherwise
          // switched off.
          if (*frame_age > std::chrono::milliseconds(telemetry_timeout_ms)) {
            if (core::is_live_driving(frame)) return wind::StaleInput{};
            return wind::OffInput{};
          }
          return wind::TelemetryInput{};
        } else if constexpr (std::is_same_v<M, control::Manual>) {
          // When linked, the right value is ignored: left 40 and right 70 drive both sides at 40.
          return wind::ManualInput{m.left, m.linked ? m.left : m.right};
        } else if constexpr (std::is_same_v<M, control::Test> ||
                             std::is_same_v<M, control::Calibration>) {
          return wind::ManualInput{0.0F, 0.0F};
        } else if constexpr (std::is_same_v<M, control::Disabled>) {
          return wind::OffInput{};
        } else {
          static_assert(std::is_same_v<M, control::Fans>);
          // This mode runs out by itself: once it has lasted kFansModeLife the engine gets the off
          // input, although the stored mode is unchanged.
          if (mode_elapsed < kFansModeLife) return wind::FansInput{m.outputs, m.raw};
          return wind::OffInput{};
        }
      },
      static_cast<const ControlMode::variant&>(mode));
}

EngineLoop::EngineLoop(LoopInputs& inputs, Sink sink, float configured_rate_hz,
                       const core::MonotonicClock& clock, core::Sleeper& sleeper)
    : inputs_(inputs),
      sink_(std::move(sink)),
      clock_(clock),
      sleeper_(sleeper),
      rate_hz_(clamp_engine_rate(configured_rate_hz)),
      period_(engine_period(rate_hz_)),
      measured_rate_(rate_hz_) {
  const core::MonoTime start = clock_.now();
  mode_since_ = start;
  last_tick_start_ = start;
  window_start_ = start;
  deadline_ = start + period_;
}

void EngineLoop::run() {
  while (!inputs_.stop.load()) tick();
}

// Work comes before waiting, so the first tick runs at once.
void EngineLoop::tick() {
  compute_and_report();
  wait_for_deadline();
}

void EngineLoop::compute_and_report() {
  const core::MonoTime now = clock_.now();
  dt_ = std::chrono::duration<float>(now - last_tick_start_).count();
  last_tick_start_ = now;

  inputs_.settings.read([&](const core::WindSettings& s) { settings_ = s; });
  // The first tick has nothing to compare with and therefore never resets the engine.
  if (have_previous_settings_ &&
      wind::settings_change_resets_engine(previous_settings_, settings_)) {
    engine_.reset();
    ++resets_;
  }
  previous_settings_ = settings_;
  have_previous_settings_ = true;

  inputs_.mode.read([&](const ControlMode& m) { mode_copy_ = m; });
  have_frame_ = inputs_.frame.read([&](const std::optional<core::TelemetryFrame>& f) {
    if (f) frame_ = *f;
    return f.has_value();
  });
  const std::optional<core::Nanos> age =
      inputs_.frame_at.read([&](const std::optional<core::MonoTime>& at) {
        return at ? std::optional<core::Nanos>(now - *at) : std::nullopt;
      });
  // Without this the engine would still be handed the last frame after it was dropped.
  if (!have_frame_) frame_ = core::TelemetryFrame{};

  // The mode's age starts again only when its value differs from the previous tick's.
  if (!(mode_copy_ == previous_mode_)) {
    previous_mode_ = mode_copy_;
    mode_since_ = now;
  }
  input_ = engine_input_for(mode_copy_, age, settings_.telemetryTimeoutMs, now - mode_since_,
                            frame_);

  const wind::EngineOutput output = inputs_.layout.read([&](const core::FanLayout& layout) {
    return engine_.tick_with_layout(input_, frame_, settings_, layout, dt_);
  });

  ++window_count_;
  if (now - window_start_ >= kRateWindow) {
    const core::MonoTime fresh = clock_.now();
    // The ticks are divided by the time that really passed, not by the nominal window: 100 ticks
    // in 1.25 s give 80 Hz. The next window starts at the same instant, so no time falls between
    // the two.
    measured_rate_ = static_cast<float>(window_count_) /
                     std::chrono::duration<float>(fresh - window_start_).count();
    window_start_ = fresh;
    window_count_ = 0;
  }

  sink_(TickReport{output.fans, measured_rate_, output});
}

void EngineLoop::wait_for_deadline() {
  const core::MonoTime now = clock_.now();
  if (now < deadline_) {
    sleeper_.sleep_until(deadline_);
    // Counted from the old deadline, not from the wake-up time, so waking late does not shift
    // later ticks.
    deadline_ += period_;
    return;
  }
  // Past the deadline: the next tick starts late, and counts as an overrun.
  if (now > deadline_) inputs_.engine_overruns.fetch_add(1, std::memory_order_relaxed);
  // The schedule restarts from now, so missed ticks are dropped instead of run in a burst.
  // Arriving exactly on the deadline also ends here, but is no overrun.
  deadline_ = now + period_;
}

}  // namespace bv::daemon
