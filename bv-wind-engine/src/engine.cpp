#include "bv/wind/engine.hpp"

#include <algorithm>
#include <cmath>

namespace bv::wind {

namespace {

// pi / 180 in single precision.
constexpr float kDegToRad = 0.017453292F;

// Every range used below contains 0, so a value that is not a number is taken as 0 before the
// clamp; this keeps NaN out of the reported values as well as out of the fan outputs.
float clamp_or_zero(float value, float lo, float hi) {
  return std::isnan(value) ? 0.0F : std::clamp(value, lo, hi);
}

float directional_bias(const core::DirectionalWind& directional, const core::TelemetryFrame& frame) {
  const float steer = clamp_or_zero(frame.steering, -1.0F, 1.0F);

  float lateral = 0.0F;
  const float reference = std::fabs(directional.referenceLatG);
  if (reference >= 0.01F) {  // also false for NaN
    const float lat_g = std::isnan(frame.latG) ? 0.0F : frame.latG;
    lateral = clamp_or_zero(lat_g / reference, -1.0F, 1.0F);
  }

  float raw = 0.0F;
  switch (directional.source) {
    case core::DirectionalSource::steering:
      raw = steer;
      break;
    case core::DirectionalSource::lateralG:
      raw = lateral;
      break;
    case core::DirectionalSource::blended: {
      const float w = clamp_or_zero(directional.steeringWeight, 0.0F, 1.0F);
      raw = steer * w + lateral * (1.0F - w);
      break;
    }
  }
  if (directional.invert) raw = -raw;
  return std::clamp(raw, -1.0F, 1.0F);
}

// How a channel's target is formed on this tick.
enum class TargetRule { level, manual, fans };

}  // namespace

void WindEngine::reset() {
  step_memory_.reset();
  boosts_ = {};
  for (Smoother& smoother : smoothers_) smoother.reset_to(0.0F);
  effects_.reset();
}

EngineOutput WindEngine::tick_with_layout(const EngineInput& input,
                                          const core::TelemetryFrame& frame,
                                          const core::WindSettings& settings,
                                          const core::FanLayout& layout, float dt) {
  // Preparation, once per tick.
  const core::SmoothingConfig smoothing = effective(settings.smoothing);
  const core::ResolvedLimits limits = settings.limits.resolved();
  dt = std::isfinite(dt) ? std::clamp(dt, 0.0F, 1.0F) : 0.0F;

  EngineOutput out;

  // Source stage.
  TargetRule rule = TargetRule::level;
  float level = 0.0F;
  float bias = 0.0F;
  float manual_left = 0.0F;
  float manual_right = 0.0F;
  std::array<float, kEngineChannels> fan_levels = {};
  bool raw_fans = false;
  bool boost_active = false;
  bool live = false;

  if (std::holds_alternative<TelemetryInput>(input) && settings.enabled &&
      core::is_live_driving(frame)) {
    live = true;
    const float base = evaluate(settings.speedMap, step_memory_, frame.speedKmh);
    // The effects run on every live tick, inside the deadzone too.
    const EffectContributions effects = effects_.step(frame, settings.effects, dt);
    const float scale =
        std::isnan(settings.masterScale) ? 0.0F : std::max(settings.masterScale, 0.0F);
    const float sum =
        base + ((effects.acceleration + effects.braking) + effects.gearShift) + effects.drs;
    const float demand = clamp_or_zero(sum * scale / 100.0F, 0.0F, 100.0F);

    out.contributions = effects.to_array();
    out.basePercent = base;
    out.demandPercent = demand;

    if (frame.speedKmh < settings.deadzone.startSpeedKmh) {
      // Idle wind is neither master-scaled nor moved by the effects.
      level = settings.deadzone.idleWindEnabled
                  ? clamp_or_zero(settings.deadzone.idleOutput, 0.0F, 100.0F)
                  : 0.0F;
    } else {
      level = demand;
      if (settings.directional.enabled) bias = directional_bias(settings.directional, frame);
    }
    out.mode = EngineMode::telemetry;
    boost_active = true;
  } else if (const auto* manual = std::get_if<ManualInput>(&input)) {
    rule = TargetRule::manual;
    manual_left = clamp_or_zero(manual->left, 0.0F, 100.0F);
    manual_right = clamp_or_zero(manual->right, 0.0F, 100.0F);
    out.basePercent = std::max(manual_left, manual_right);
    out.demandPercent = out.basePercent;
    out.mode = EngineMode::manual;
    boost_active = true;
  } else if (const auto* fans = std::get_if<FansInput>(&input)) {
    rule = TargetRule::fans;
    raw_fans = fans->raw;
    float largest = 0.0F;
    for (std::size_t i = 0; i < kEngineChannels; ++i) {
      fan_levels[i] = clamp_or_zero(fans->outputs[i], 0.0F, 100.0F);
      largest = std::max(largest, fan_levels[i]);
    }
    out.basePercent = largest;
    out.demandPercent = largest;
    out.mode = EngineMode::manual;
    boost_active = true;
  } else if (std::holds_alternative<StaleInput>(input)) {
    out.mode = EngineMode::failsafe;
  } else {
    out.mode = EngineMode::idle;  // off, or telemetry that is not live
  }
  if (!live) effects_.reset();

  // Channel stage.
  const float strength = clamp_or_zero(settings.directional.strength, 0.0F, 100.0F) / 100.0F;
  const float boost_output = clamp_or_zero(settings.startupBoost.boostOutput, 0.0F, 100.0F);
  const float boost_duration_ms = static_cast<float>(settings.startupBoost.durationMs);
  const float dt_ms = dt * 1000.0F;
  std::array<float, kEngineChannels> outputs = {};

  for (std::size_t i = 0; i < kEngineChannels; ++i) {
    Smoother& smoother = smoothers_[i];
    BoostState& boost = boosts_[i];
    const core::FanChannel* channel = i < layout.channels.size() ? &layout.channels[i] : nullptr;

    if (channel == nullptr || !channel->enabled || !(channel->gain > 0.0F)) {
      smoother.reset_to(0.0F);
      boost = BoostState{};
      continue;  // output 0, no boost
    }

    // Channel 1 takes the right-hand limits, every other channel the left-hand ones.
    const core::ChannelLimits pair =
        channel->limits ? *channel->limits
        : i == 1        ? core::ChannelLimits{limits.rightMin, limits.rightMax}
                        : core::ChannelLimits{limits.leftMin, limits.leftMax};
    const auto [lo, hi] = pair.normalised();

    // -1 for a fan on the left, +1 on the right, 0 in front and behind.
    const float s = std::isfinite(channel->angleDeg) ? std::sin(channel->angleDeg * kDegToRad)
                                                     : 0.0F;

    float target = 0.0F;
    switch (rule) {
      case TargetRule::manual:
        target = manual_left * (1.0F - s) * 0.5F + manual_right * (1.0F + s) * 0.5F;
        break;
      case TargetRule::fans:
        target = fan_levels[i];
        if (raw_fans) {
          // Raw levels bypass limits, gain, smoothing and boost.
          smoother.reset_to(target);
          boost = BoostState{};
          outputs[i] = target;
          continue;
        }
        break;
      case TargetRule::level:
        target = level * (1.0F - bias * strength * s);
        break;
    }

    // Limits and gain: any target above 0 starts the fan at lo at least; the gain shortens only
    // the range above lo.
    const float g = clamp_or_zero(channel->gain, 0.0F, 100.0F) / 100.0F;
    const float top = lo + (hi - lo) * g;
    const float x = std::clamp(target / 100.0F, 0.0F, 1.0F);
    const float command = x <= 0.0F ? 0.0F : std::clamp(lo + x * (top - lo), 0.0F, 100.0F);

    float y = smoother.step(smoothing, command, dt);

    // Startup boost: a floor during the first durationMs of tick time after each rise of the
    // command from 0; it leaves the smoother's state alone.
    if (!boost_active) {
      boost = BoostState{};
    } else if (!settings.startupBoost.enabled) {
      boost.remainingMs = 0.0F;
      boost.wasOn = command > 0.0F;
    } else if (!(command > 0.0F)) {
      boost = BoostState{};
    } else {
      if (!boost.wasOn) boost.remainingMs = boost_duration_ms;
      boost.wasOn = true;
      if (boost.remainingMs > 0.0F) {
        boost.remainingMs = std::max(boost.remainingMs - dt_ms, 0.0F);
        y = std::max(y, boost_output);
      }
    }

    outputs[i] = std::clamp(y, 0.0F, top);
    out.boosting[i] = boost.remainingMs > 0.0F;
  }

  out.fans = core::FanOutput::from_channels(outputs);
  out.leftPercent = outputs[0];
  out.rightPercent = outputs[1];
  out.directionalBias = bias;
  return out;
}

}  // namespace bv::wind
