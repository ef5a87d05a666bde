// One wind-engine tick as the engine thread runs it at up to 500 Hz: six fans, every effect on,
// directional wind on, the default speed curve and smoothing. Budget: 2 us per tick.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>

#include "bv/core/fans.hpp"
#include "bv/core/settings.hpp"
#include "bv/core/telemetry.hpp"
#include "bv/wind/engine.hpp"

namespace {

bv::core::WindSettings busy_settings() {
  bv::core::WindSettings s = bv::core::WindSettings::defaults();  // default curve, medium smoothing
  s.effects.accelerationBoost.enabled = true;
  s.effects.braking.enabled = true;
  s.effects.braking.behaviour = bv::core::BrakingBehaviour::pulse;
  s.effects.gearShiftPulse.enabled = true;
  s.effects.drs.enabled = true;
  s.directional.enabled = true;
  s.directional.source = bv::core::DirectionalSource::blended;
  return s;
}

bv::core::FanLayout six_fans() {
  bv::core::FanLayout layout;
  for (float angle : {-90.0F, 90.0F, -45.0F, 45.0F, 0.0F, 180.0F}) {
    bv::core::FanChannel c;
    c.name = "fan";
    c.angleDeg = angle;
    c.gain = 90.0F;
    layout.channels.push_back(c);
  }
  return layout;
}

// A second of driving at 500 Hz, cycled: speed, gears, corners, braking and DRS all change.
std::array<bv::core::TelemetryFrame, 500> lap_frames() {
  std::array<bv::core::TelemetryFrame, 500> frames{};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const float t = static_cast<float>(i) * 0.002F;
    bv::core::TelemetryFrame& f = frames[i];
    f.session = bv::core::SessionState::race;
    f.location = bv::core::CarLocation::track;
    f.speedKmh = 120.0F + 100.0F * std::sin(t * 6.2831855F);
    f.longG = 1.2F * std::cos(t * 6.2831855F);
    f.latG = 2.0F * std::sin(t * 12.566371F);
    f.steering = 0.5F * std::sin(t * 12.566371F);
    f.gear = static_cast<std::int8_t>(1 + static_cast<int>(f.speedKmh / 45.0F));
    f.drsActive = i > 250;
  }
  return frames;
}

void BM_WindEngineTick(benchmark::State& state) {
  const bv::core::WindSettings settings = busy_settings();
  const bv::core::FanLayout layout = six_fans();
  const auto frames = lap_frames();
  bv::wind::WindEngine engine;
  const bv::wind::EngineInput input = bv::wind::TelemetryInput{};
  std::size_t i = 0;
  for (auto _ : state) {
    bv::wind::EngineOutput out =
        engine.tick_with_layout(input, frames[i], settings, layout, 0.002F);
    benchmark::DoNotOptimize(out);
    i = (i + 1) % frames.size();
  }
}
BENCHMARK(BM_WindEngineTick);

}  // namespace
