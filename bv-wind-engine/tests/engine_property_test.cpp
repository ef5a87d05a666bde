// Long runs of a race-like frame sequence at 500 ticks a second under random settings and inputs:
// whatever the settings hold, every tick yields six outputs within 0..1000 permille, finite
// reported values, and nothing on channels the layout does not drive.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>

#include "bv/core/fan_output.hpp"
#include "bv/wind/engine.hpp"
#include "engine_test_support.hpp"

namespace bv::wind {
namespace {

using namespace bv::wind::test;

// Drives a WindEngine with random settings, fan layouts and control inputs over a scripted
// six-second drive and checks each output against bounds that must hold whatever was drawn. For
// each run, one settings object and one layout are drawn and a new engine is made; each tick then
// picks an input, builds a frame, ticks the engine and passes the result to sound. A single Random
// supplies the draws of a whole test, so adding, removing or reordering a draw changes everything
// after it. A test ends at its first bad tick.
constexpr float kTickSeconds = 0.002F;  // 500 Hz
constexpr int kTicksPerRun = 3000;      // 6 s of driving

class Random {
 public:
  // A fixed seed repeats the same run, but only with the same standard library: the standard fixes
  // the mt19937 sequence, not how the distributions turn it into values.
  explicit Random(std::uint32_t seed, bool extreme) : rng_(seed), extreme_(extreme) {}

  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  // Both ends are included, so integer(0, 2) has three outcomes; the switches and casts below rely
  // on that.
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

  // A value in lo..hi, or, in extreme runs, now and then one no sane form would hold.
  float value(float lo, float hi) {
    // The extreme_ test comes first, so ordinary runs spend no draw here. The same seed therefore
    // gives different sequences in the two modes.
    if (extreme_ && chance(0.08)) {
      // Covers the float classes that slip past naive range checks: NaN, both infinities, negative
      // zero, huge magnitudes and a subnormal. The index range below must match the seven entries.
      static constexpr float kOdd[] = {kNaN, kInf, -kInf, -0.0F, 1e30F, -1e30F, 1e-40F};
      return kOdd[integer(0, 6)];
    }
    return uniform(lo, hi);
  }

  bool extreme() const { return extreme_; }

 private:
  std::mt19937 rng_;
  bool extreme_;
};

core::SpeedMap random_map(Random& r) {
  switch (r.integer(0, 2)) {
    case 0:
      return core::LinearMap{r.value(-50.0F, 400.0F)};
    case 1: {
      core::CurveMap curve;
      // A count of 0 leaves the curve empty, and points are pushed unsorted, so the engine also
      // meets curves whose speeds go backwards.
      const int n = r.integer(0, 8);
      for (int i = 0; i < n; ++i) curve.points.push_back({r.value(-50.0F, 350.0F), r.value(-20.0F, 130.0F)});
      curve.interpolation =
          r.chance(0.5) ? core::CurveInterpolation::Linear : core::CurveInterpolation::MonotoneCubic;
      return curve;
    }
    default: {
      core::StepMap steps;
      const int n = r.integer(0, 6);
      for (int i = 0; i < n; ++i) steps.steps.push_back({r.value(-20.0F, 300.0F), r.value(-20.0F, 130.0F)});
      // May be negative, which would put the release speed above the step's own threshold.
      steps.hysteresisKmh = r.value(-5.0F, 30.0F);
      return steps;
    }
  }
}

core::ImpulseEffect random_impulse(Random& r) {
  // The duration is drawn as a whole number, so it stays within 0..1000 ms even in extreme runs;
  // only the float members can turn odd.
  return {r.chance(0.7), r.value(-20.0F, 40.0F), static_cast<std::uint32_t>(r.integer(0, 1000)),
          r.value(-0.5F, 1.5F)};
}

core::WindSettings random_settings(Random& r) {
  core::WindSettings s;
  s.enabled = r.chance(0.9);
  s.speedMap = random_map(r);
  // Each bound is drawn on its own, so a minimum may exceed its maximum and either may lie outside
  // 0..100.
  s.limits = {r.chance(0.5),
              {r.value(-20.0F, 120.0F), r.value(-20.0F, 120.0F)},
              {r.value(-20.0F, 120.0F), r.value(-20.0F, 120.0F)}};
  s.deadzone = {r.value(0.0F, 40.0F), r.chance(0.5), r.value(-10.0F, 110.0F)};
  s.startupBoost = {r.chance(0.7), r.value(-10.0F, 110.0F),
                    static_cast<std::uint32_t>(r.integer(0, 1000))};
  s.smoothing.preset = static_cast<core::SmoothingPreset>(r.integer(0, 5));
  s.smoothing.riseMs = r.value(-100.0F, 1000.0F);
  s.smoothing.fallMs = r.value(-100.0F, 1000.0F);
  s.smoothing.filterHz = r.value(-2.0F, 30.0F);
  s.smoothing.overshoot = r.value(-10.0F, 100.0F);
  s.smoothing.overshootMs = r.value(-10.0F, 500.0F);
  s.directional = {r.chance(0.7), static_cast<core::DirectionalSource>(r.integer(0, 2)),
                   r.value(-20.0F, 150.0F), r.value(-3.0F, 3.0F), r.value(-0.5F, 1.5F),
                   r.chance(0.5)};
  s.effects.accelerationBoost = random_impulse(r);
  s.effects.braking = {r.chance(0.7), static_cast<core::BrakingBehaviour>(r.integer(0, 2)),
                       r.value(-20.0F, 40.0F), r.value(-1.0F, 3.0F)};
  s.effects.gearShiftPulse = random_impulse(r);
  s.effects.drs = random_impulse(r);
  s.masterScale = r.value(-50.0F, 300.0F);
  return s;
}

core::FanLayout random_layout(Random& r) {
  core::FanLayout layout;
  // Zero channels is possible too, and then no output may be driven at all.
  const int n = r.integer(0, 8);  // more than six: the engine reads only the first six
  for (int i = 0; i < n; ++i) {
    // Angles run past a full turn in both directions.
    core::FanChannel c = channel_at(r.value(-400.0F, 400.0F), r.value(-20.0F, 150.0F));
    c.enabled = r.chance(0.85);
    if (r.chance(0.4)) c.limits = core::ChannelLimits{r.value(-20.0F, 120.0F), r.value(-20.0F, 120.0F)};
    layout.channels.push_back(c);
  }
  return layout;
}

// A lap-like sequence: garage, pit exit, hard acceleration through the gears, corners both ways
// with DRS on the straight, braking, a trip off track, a pause and the chequered flag.
core::TelemetryFrame scenario_frame(int tick, Random& r) {
  const float t = static_cast<float>(tick) * kTickSeconds;
  core::TelemetryFrame f;
  // Two milliseconds per tick matches kTickSeconds; change both together.
  f.timestampMs = static_cast<std::uint64_t>(tick) * 2;
  // Integer division: ticks 0 to 2 share id 0 and tick 3 starts id 1, a new packet every 6 ms.
  f.packetId = static_cast<std::uint64_t>(tick / 3);  // the game updates slower than the engine
  f.session = core::SessionState::race;
  f.location = core::CarLocation::track;
  if (t < 0.4F) {
    f.location = core::CarLocation::garage;
  } else if (t < 0.8F) {
    f.location = core::CarLocation::pitLane;
    f.speedKmh = 60.0F;
  } else if (t < 3.0F) {
    // Climbs from 60 to 280 km/h over 2.2 s, which is where the braking phase starts; that in turn
    // ends at 80 km/h, the off-track speed, so the phases join without a jump.
    f.speedKmh = 60.0F + (t - 0.8F) * 100.0F;
    f.longG = 0.9F;
    // The sine argument runs from 2.4 to 9 rad, just over one full period, so the load reaches
    // both sides.
    f.latG = 2.5F * std::sin(t * 3.0F);
    f.steering = 0.8F * std::sin(t * 3.0F);
    f.drsActive = t > 2.0F;
  } else if (t < 4.0F) {
    f.speedKmh = 280.0F - (t - 3.0F) * 200.0F;
    f.longG = -1.8F;
    f.steering = -0.3F;
    f.latG = -1.0F;
  } else if (t < 4.5F) {
    f.location = core::CarLocation::offTrack;
    f.speedKmh = 80.0F;
    f.latG = 3.5F;
  } else if (t < 5.2F) {
    f.session = core::SessionState::paused;
    f.speedKmh = 80.0F;
  } else {
    f.session = core::SessionState::finished;
    f.speedKmh = 40.0F;
  }
  // One gear per 45 km/h and neutral below 5: 60 km/h gives 1 + 1 = 2, 280 km/h gives 1 + 6 = 7.
  f.gear = static_cast<std::int8_t>(f.speedKmh < 5.0F ? 0 : 1 + static_cast<int>(f.speedKmh / 45.0F));
  f.rpm = 4000.0F + 20.0F * std::fmod(f.speedKmh, 45.0F) * 10.0F;
  f.maxRpm = 9000.0F;
  f.throttle = f.longG > 0.0F ? 1.0F : 0.0F;
  f.brake = f.longG < 0.0F ? 1.0F : 0.0F;
  // Applied after gear, rpm and pedals are derived, so a disturbed frame can contradict itself,
  // such as a negative speed in a high gear. It hits about 30 of the 3000 ticks in a run.
  if (r.extreme() && r.chance(0.01)) {
    f.speedKmh = r.value(-10.0F, 400.0F);
    f.latG = r.value(-4.0F, 4.0F);
    f.longG = r.value(-4.0F, 4.0F);
    f.steering = r.value(-2.0F, 2.0F);
  }
  return f;
}

// Mostly telemetry, with stretches of every other control input.
EngineInput scenario_input(int tick, Random& r, EngineInput current) {
  // The input changes only every 250 ticks, half a second, so the engine has time to settle or run
  // a fade before the next switch. Tick 0 draws as well, replacing the initial input.
  if (tick % 250 != 0) return current;
  // Cases 0 to 3 come up one time in ten each, which leaves telemetry six in ten.
  switch (r.integer(0, 9)) {
    case 0:
      return ManualInput{r.value(-10.0F, 110.0F), r.value(-10.0F, 110.0F)};
    case 1: {
      FansInput in;
      for (float& v : in.outputs) v = r.value(-10.0F, 110.0F);
      in.raw = r.chance(0.5);
      return in;
    }
    case 2:
      return OffInput{};
    case 3:
      return StaleInput{};
    default:
      return TelemetryInput{};
  }
}

bool driven(const core::FanLayout& layout, std::size_t i) {
  // The size test guards the index, since sound walks six outputs whatever the layout holds. A NaN
  // gain fails the comparison and so counts as not driven.
  return i < layout.channels.size() && layout.channels[i].enabled && layout.channels[i].gain > 0.0F;
}

::testing::AssertionResult sound(const EngineOutput& out, const EngineInput& input,
                                 const core::FanLayout& layout, bool extreme) {
  // Collects each broken rule instead of stopping at the first, so one failure message shows the
  // whole state of the tick.
  std::ostringstream why;
  const auto levels = permille(out);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] > 1000) why << " channel " << i << " at " << levels[i] << " permille;";
    if (!driven(layout, i) && (levels[i] != 0 || out.boosting[i])) {
      why << " channel " << i << " is not driven but outputs " << levels[i] << ";";
    }
  }
  for (float v : {out.leftPercent, out.rightPercent}) {
    if (!std::isfinite(v) || v < 0.0F || v > 100.0F) why << " channel percent " << v << ";";
  }
  // Both are reported separately, so converting the percent again must give exactly the level sent
  // to the fan.
  if (core::pct_to_permille(out.leftPercent) != out.fans.left ||
      core::pct_to_permille(out.rightPercent) != out.fans.right) {
    why << " percent and permille disagree;";
  }
  if (!std::isfinite(out.demandPercent) || out.demandPercent < 0.0F || out.demandPercent > 100.0F) {
    why << " demand " << out.demandPercent << ";";
  }
  if (!std::isfinite(out.basePercent)) why << " base " << out.basePercent << ";";
  // Written as a negated range test so that NaN, for which both comparisons are false, is caught
  // too.
  if (!(out.directionalBias >= -1.0F && out.directionalBias <= 1.0F)) {
    why << " bias " << out.directionalBias << ";";
  }
  // Extreme runs are not held to this: there a contribution may be non-finite as long as demand
  // and outputs stay bounded.
  if (!extreme) {
    for (float c : out.contributions) {
      if (!std::isfinite(c)) why << " contribution " << c << ";";
    }
  }
  // Telemetry has no mode rule here, because its mode also depends on the session, the car's
  // location and the enabled setting.
  const bool manual_mode = std::holds_alternative<ManualInput>(input) || std::holds_alternative<FansInput>(input);
  if (manual_mode && out.mode != EngineMode::manual) why << " manual input, other mode;";
  if (std::holds_alternative<StaleInput>(input) && out.mode != EngineMode::failsafe) why << " stale, not failsafe;";
  if (std::holds_alternative<OffInput>(input) && out.mode != EngineMode::idle) why << " off, not idle;";
  if (why.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why.str();
}

void run(std::uint32_t seed, bool extreme) {
  Random r(seed, extreme);
  for (int run = 0; run < 40; ++run) {
    const core::WindSettings settings = random_settings(r);
    const core::FanLayout layout = random_layout(r);
    WindEngine engine;
    // Half the runs start from reset and half from plain construction, so both starting states are
    // covered.
    if (r.chance(0.5)) engine.reset();
    EngineInput input = TelemetryInput{};
    for (int tick = 0; tick < kTicksPerRun; ++tick) {
      input = scenario_input(tick, r, input);
      const core::TelemetryFrame frame = scenario_frame(tick, r);
      float dt = kTickSeconds;
      // About one tick in a hundred gets an irregular step: negative, or up to 50 ms, 25 times the
      // normal one. In extreme runs it may even be NaN or infinite.
      if (r.chance(0.01)) dt = r.value(-0.01F, 0.05F);
      const EngineOutput out = engine.tick_with_layout(input, frame, settings, layout, dt);
      const ::testing::AssertionResult ok = sound(out, input, layout, extreme);
      if (!ok) {
        ADD_FAILURE() << "run " << run << " tick " << tick << ":" << ok.message();
        // Leaves the whole test, not just this run, since one broken rule would tend to repeat for
        // thousands of ticks.
        return;
      }
    }
  }
}

// Not extreme still means out of range: limits, strengths and scales are drawn beyond their usual
// bounds, but always as finite numbers.
TEST(EngineProperty, RandomSettingsStayWithinRange) { run(20240611U, false); }

TEST(EngineProperty, OutlandishSettingsAndFramesStayWithinRange) { run(777U, true); }

}  // namespace
}  // namespace bv::wind
