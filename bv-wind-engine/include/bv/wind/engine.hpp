#pragma once
// The wind engine: once per engine tick it turns the control input, the latest telemetry frame,
// the wind settings and the fan layout into one output per fan channel. Stages, always in this
// order: speed map, effects, master scale, deadzone and idle wind, directional split, per-channel
// limits and gain, smoothing, startup boost.
//
// Only the engine thread touches an engine; a tick takes no lock, allocates nothing of its own
// and cannot fail.

#include <array>
#include <cstddef>

#include "bv/core/fans.hpp"
#include "bv/core/settings.hpp"
#include "bv/core/telemetry.hpp"
#include "bv/wind/effects.hpp"
#include "bv/wind/engine_input.hpp"
#include "bv/wind/engine_output.hpp"
#include "bv/wind/map.hpp"
#include "bv/wind/smoothing.hpp"

namespace bv::wind {

inline constexpr std::size_t kEngineChannels = 6;

// The startup boost of one channel.
struct BoostState {
  float remainingMs = 0.0F;  // boost time left; 0 when none runs
  bool wasOn = false;        // the channel's command was above 0 on the previous tick

  friend bool operator==(const BoostState&, const BoostState&) = default;
};

class WindEngine {
 public:
  // A fresh engine: no step memory, no boost, every smoother not yet initialised (its first step
  // adopts its command at once), effects at rest.
  WindEngine() = default;

  // Back to rest without jumping: no step memory, no boost, every smoother held at 0 and
  // initialised (so the fans rise again from 0 at the smoothing rates), effects at rest. The
  // engine thread calls this when the speed map, limits, `enabled` or the smoothing preset change.
  void reset();

  // One tick. `dt` is the time in seconds since the previous tick (not finite: 0; clamped to
  // 0..1). Entry i of the engine's per-channel state belongs to the layout's i-th channel.
  EngineOutput tick_with_layout(const EngineInput& input, const core::TelemetryFrame& frame,
                                const core::WindSettings& settings, const core::FanLayout& layout,
                                float dt);

  const StepMemory& step_memory() const { return step_memory_; }
  const std::array<BoostState, kEngineChannels>& boosts() const { return boosts_; }
  const std::array<Smoother, kEngineChannels>& smoothers() const { return smoothers_; }
  const EffectEngine& effects() const { return effects_; }

 private:
  StepMemory step_memory_;
  std::array<BoostState, kEngineChannels> boosts_ = {};
  std::array<Smoother, kEngineChannels> smoothers_ = {};
  EffectEngine effects_;
};

}  // namespace bv::wind
