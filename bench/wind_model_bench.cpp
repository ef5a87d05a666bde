// The wind model's per-tick pieces: one speed-map evaluation for each map kind (the default
// seven-point curve and a 64-point one), one smoother step and one effects step. Each runs up to
// 500 times a second per engine, so each must stay far below a microsecond.

#include <benchmark/benchmark.h>

#include <vector>

#include "bv/core/settings.hpp"
#include "bv/core/telemetry.hpp"
#include "bv/wind/effects.hpp"
#include "bv/wind/map.hpp"
#include "bv/wind/smoothing.hpp"

namespace {

using bv::core::CurveInterpolation;
using bv::core::CurveMap;
using bv::core::CurvePoint;
using bv::core::SpeedMap;
using bv::core::SpeedStep;
using bv::core::StepMap;

std::vector<CurvePoint> points(std::size_t n) {
  if (n == 7) return std::get<CurveMap>(bv::core::default_speed_map()).points;
  std::vector<CurvePoint> out;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(n - 1);
    out.push_back({x * 320.0F, x * x * 100.0F});
  }
  return out;
}

std::vector<SpeedStep> steps(std::size_t n) {
  std::vector<SpeedStep> out;
  for (const CurvePoint& p : points(n)) out.push_back({p.speedKmh, p.output});
  return out;
}

// Speeds sweeping the whole map, so every segment and the step hysteresis are exercised.
void run(benchmark::State& state, const SpeedMap& map) {
  // Kept across passes, because the step map's hysteresis depends on what earlier evaluations left
  // here.
  bv::wind::StepMemory memory;
  float speed = 0.0F;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bv::wind::evaluate(map, memory, speed));
    speed += 1.7F;
    // A sweep visits 195 speeds, from 0 to about 329.8, so it also runs past the generated map's
    // last point at 320 before dropping straight back to 0.
    if (speed > 330.0F) speed = 0.0F;
  }
}

void BM_EvaluateLinear(benchmark::State& state) { run(state, bv::core::LinearMap{250}); }

void BM_EvaluateCurveLinear(benchmark::State& state) {
  run(state, CurveMap{points(static_cast<std::size_t>(state.range(0))), CurveInterpolation::Linear});
}

void BM_EvaluateCurveMonotoneCubic(benchmark::State& state) {
  run(state, CurveMap{points(static_cast<std::size_t>(state.range(0))), CurveInterpolation::MonotoneCubic});
}

void BM_EvaluateStep(benchmark::State& state) {
  run(state, StepMap{steps(static_cast<std::size_t>(state.range(0))), 2});
}

void BM_SmootherStep(benchmark::State& state) {
  // Resolved once before the loop, so only the smoother step itself is timed.
  const bv::core::SmoothingConfig in_force =
      bv::wind::effective({bv::core::SmoothingPreset::direct, 0, 0, 0, 0, 0, 100});
  bv::wind::Smoother smoother;
  float command = 0.0F;
  for (auto _ : state) {
    benchmark::DoNotOptimize(smoother.step(in_force, command, 0.002F));
    // The target runs 0, 7, 14 up to 91 and then returns to 0, so it changes on every step.
    command = command > 90.0F ? 0.0F : command + 7.0F;
  }
}

void BM_EffectEngineStep(benchmark::State& state) {
  bv::core::EffectsConfig config;
  config.accelerationBoost.enabled = true;
  // The behaviour has to be set as well as the switch, since the default, natural, adds nothing.
  config.braking = {true, bv::core::BrakingBehaviour::pulse, 15, 1.5F};
  config.gearShiftPulse.enabled = true;
  config.drs.enabled = true;
  bv::wind::EffectEngine engine;
  bv::core::TelemetryFrame frame;
  int tick = 0;
  for (auto _ : state) {
    // A sawtooth from -1.0 to 0.95 g over 40 ticks: it climbs past the default boost threshold of
    // 0.45, then falls back in a single tick.
    frame.longG = static_cast<float>(tick % 40 - 20) * 0.05F;
    // Gears 1 to 6, each held for 50 ticks: tick 275 gives gear 6 and tick 300 gear 1 again.
    frame.gear = static_cast<std::int8_t>(1 + tick / 50 % 6);
    frame.drsActive = tick % 300 < 150;
    benchmark::DoNotOptimize(engine.step(frame, config, 0.002F));
    ++tick;
  }
}

}  // namespace

BENCHMARK(BM_EvaluateLinear);
// The two sizes differ in shape as well as length, because 7 selects the default curve.
BENCHMARK(BM_EvaluateCurveLinear)->Arg(7)->Arg(64);
BENCHMARK(BM_EvaluateCurveMonotoneCubic)->Arg(7)->Arg(64);
BENCHMARK(BM_EvaluateStep)->Arg(7)->Arg(64);
BENCHMARK(BM_SmootherStep);
BENCHMARK(BM_EffectEngineStep);
