// The speed map: preparation of the lists, the linear, curve and step rules.

#include <cmath>
#include <cstring>
#include <limits>
#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "bv/wind/map.hpp"
#include "engine_test_support.hpp"

namespace {

using bv::core::CurveInterpolation;
using bv::core::CurveMap;
using bv::core::CurvePoint;
using bv::core::LinearMap;
using bv::core::SpeedMap;
using bv::core::SpeedStep;
using bv::core::StepMap;
using bv::wind::evaluate;
using bv::wind::sanitised;
using bv::wind::StepMemory;

using bv::wind::test::kInf;
using bv::wind::test::kNaN;

// Outputs rise at every point, and the slope differs between some neighbours, so straight and
// cubic interpolation give different values between them. At 45 the linear rule gives 8 + 12 * 15
// / 30 = 14.
const std::vector<CurvePoint> kDefaultPoints{{0, 0},    {30, 8},   {60, 20}, {100, 40},
                                             {150, 60}, {200, 80}, {250, 100}};

// Each call starts from a fresh, empty step memory, so the result depends on the map and the speed
// alone. Step maps need run_steps instead, which carries the memory from call to call.
float eval(const SpeedMap& map, float speed) {
  StepMemory memory;
  return evaluate(map, memory, speed);
}

// Pins the order of preparation: filter, clamp, then stable sort. Speeds of -20 and -5 both become
// 0 and therefore keep their stored order.
TEST(Preparation, DropsClampsAndSortsStably) {
  struct Case {
    std::vector<CurvePoint> stored;
    std::vector<CurvePoint> prepared;
  };
  const Case cases[] = {
      {{{100, 40}, {30, 8}, {0, 0}}, {{0, 0}, {30, 8}, {100, 40}}},
      {{{-20, 10}, {-5, 30}}, {{0, 10}, {0, 30}}},
      {{{10, 120}, {20, -4}, {250, 100}}, {{10, 100}, {20, 0}, {250, 100}}},
      {{{80, 40}, {80, 55}}, {{80, 40}, {80, 55}}},
      // The filter runs before the correction: non-finite entries are dropped, not clamped.
      {{{10, kInf}, {-kInf, 5}, {kNaN, 1}, {3, kNaN}, {40, 7}}, {{40, 7}}},
      {{}, {}},
      {{{kInf, kInf}}, {}},
  };
  for (const auto& c : cases) {
    // The copy must be taken before the call, otherwise there would be nothing to compare the
    // stored list with.
    const std::vector<CurvePoint> stored = c.stored;
    EXPECT_EQ(sanitised(c.stored), c.prepared);
    // The stored list is never changed (compared bit for bit: it may hold NaN).
    ASSERT_EQ(c.stored.size(), stored.size());
    // An empty vector may return a null data pointer, which memcmp must not receive even for zero
    // bytes.
    if (!stored.empty()) {
      EXPECT_EQ(std::memcmp(c.stored.data(), stored.data(), stored.size() * sizeof(CurvePoint)), 0);
    }
  }
  const std::vector<SpeedStep> steps{{120, 60}, {0, 10}, {60, 35}, {-3, 5}};
  // {-3, 5} ends up behind {0, 10} because it is clamped to 0 before the sort. Sorting first would
  // have put it in front.
  EXPECT_EQ(sanitised(steps), (std::vector<SpeedStep>{{0, 10}, {0, 5}, {60, 35}, {120, 60}}));
}

TEST(LinearRule, ReachesFullOutputAtTheMaximumSpeed) {
  struct Case {
    float max_speed;
    float speed;
    float expected;
  };
  // The output is speed / maximum * 100, so 50 of 200 gives 25. A maximum of zero or less gives
  // full output whatever the speed, even for NaN, while a NaN or infinite maximum gives 0.
  const Case cases[] = {
      {200, 50, 25},  {200, 250, 100}, {200, -10, 0},  {200, kNaN, 0}, {200, kInf, 100},
      {0, 0, 100},    {-5, 0, 100},    {-5, kNaN, 100}, {200, 200, 100},
      // Values that are not numbers never leave the map as a result.
      {kNaN, 50, 0},  {kInf, 50, 0},   {kInf, kInf, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eval(LinearMap{c.max_speed}, c.speed), c.expected) << c.max_speed << " " << c.speed;
  }
}

TEST(CurveRule, LinearAndMonotoneCubicThroughTheDefaultPoints) {
  struct Case {
    CurveInterpolation interpolation;
    float speed;
    float expected;
  };
  // At the middle of a segment the cubic gives the mean of both outputs plus width / 8 * (left
  // tangent - right tangent). For 45 the tangents are 1/3 and 0.45, so 14 + 30 / 8 * (1/3 - 0.45)
  // = 13.5625.
  const Case cases[] = {
      {CurveInterpolation::Linear, 45, 14},          {CurveInterpolation::Linear, 125, 50},
      {CurveInterpolation::Linear, 300, 100},        {CurveInterpolation::Linear, 0, 0},
      {CurveInterpolation::Linear, -5, 0},           {CurveInterpolation::Linear, kNaN, 0},
      {CurveInterpolation::Linear, kInf, 100},       {CurveInterpolation::MonotoneCubic, 45, 13.5625F},
      {CurveInterpolation::MonotoneCubic, 125, 50.3125F}, {CurveInterpolation::MonotoneCubic, 225, 90},
      {CurveInterpolation::MonotoneCubic, 300, 100}, {CurveInterpolation::MonotoneCubic, 0, 0},
      {CurveInterpolation::MonotoneCubic, -5, 0},    {CurveInterpolation::MonotoneCubic, kNaN, 0},
      {CurveInterpolation::MonotoneCubic, 30, 8},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(eval(CurveMap{kDefaultPoints, c.interpolation}, c.speed), c.expected)
        << static_cast<int>(c.interpolation) << " at " << c.speed;
  }
}

TEST(CurveRule, MonotoneCubicKeepsFlatStretchesFlatAndLimitsTangents) {
  // The slopes are 1 and 0, so the tangent at 50 becomes 0. At 25 this gives 25 + 50 / 8 * (1 - 0)
  // = 31.25, and the second segment has zero tangents at both ends and stays at exactly 50.
  const CurveMap flat{{{0, 0}, {50, 50}, {100, 50}}, CurveInterpolation::MonotoneCubic};
  EXPECT_FLOAT_EQ(eval(flat, 25), 31.25F);
  EXPECT_EQ(eval(flat, 75), 50.0F);
  // The slopes 1 and 90 average to a tangent of 45.5 at speed 10. Unlimited, the curve would fall
  // to about -50.6 at speed 5; limiting scales the tangents to about 0.066 and 3.0, which gives
  // 1.333.
  const CurveMap steep{{{0, 0}, {10, 10}, {11, 100}, {100, 100}}, CurveInterpolation::MonotoneCubic};
  const float at5 = eval(steep, 5);
  EXPECT_GT(at5, 0.0F);
  EXPECT_LT(at5, 10.0F);
  EXPECT_NEAR(at5, 1.333F, 0.001F);
  for (float s = 0; s <= 100; s += 0.25F) {
    const float y = eval(steep, s);
    EXPECT_GE(y, 0.0F);
    EXPECT_LE(y, 100.0F);
    // Monotone data give a monotone curve (up to rounding on the flat stretch).
    EXPECT_LE(y, eval(steep, s + 0.25F) + 1e-4F) << s;
  }
  // Two points: the straight line.
  EXPECT_FLOAT_EQ(eval(CurveMap{{{0, 10}, {100, 30}}, CurveInterpolation::MonotoneCubic}, 25), 15);
}

TEST(CurveRule, RepeatedAndNearlyRepeatedSpeeds) {
  for (auto interpolation : {CurveInterpolation::Linear, CurveInterpolation::MonotoneCubic}) {
    const CurveMap same{{{50, 10}, {50, 90}}, interpolation};
    // The repeated speed collapses to its first point, so a one-point curve remains and 10 holds
    // at every speed, even far above 50.
    for (float s : {0.0F, 49.0F, 50.0F, 51.0F, 500.0F}) EXPECT_EQ(eval(same, s), 10.0F);
    EXPECT_EQ(eval(CurveMap{{{80, 33}}, interpolation}, 5), 33.0F);
    EXPECT_EQ(eval(CurveMap{{}, interpolation}, 5), 0.0F);
    // Both points hold a non-finite value and are dropped, so this behaves like the empty list
    // above.
    EXPECT_EQ(eval(CurveMap{{{kNaN, 5}, {10, kInf}}, interpolation}, 5), 0.0F);
  }
  // A speed less than 2^-23 from the last kept one is dropped; the first of the run stays.
  const CurveMap near{{{0, 20}, {1e-8F, 80}, {10, 100}}, CurveInterpolation::Linear};
  // With the second point gone, the line runs from 20 to 100 over 10 km/h, which is 60 halfway.
  EXPECT_FLOAT_EQ(eval(near, 5), 60.0F);
  // Epsilon is exactly 2^-23, the smallest distance that still counts as separate. The point at 80
  // is kept, so the value at 5 is about 90 instead of 60.
  const float eps = std::numeric_limits<float>::epsilon();
  const CurveMap apart{{{0, 20}, {eps, 80}, {10, 100}}, CurveInterpolation::Linear};
  EXPECT_GT(eval(apart, 5), 89.0F);
}

TEST(CurveRule, AbsurdPointsNeverGiveANonNumber) {
  const float tiny = std::numeric_limits<float>::denorm_min();
  // Very narrow gaps next to huge ones drive the slopes to extremes. 1.2e-7 lies just above the
  // 2^-23 limit, so that point survives, and denorm_min spread over 1e30 underflows to a slope of
  // 0.
  const std::vector<std::vector<CurvePoint>> lists = {
      {{0, 0}, {1.2e-7F, 100}, {3e38F, 100 - tiny}, {3.4e38F, 100}},
      {{0, 0}, {1e30F, tiny}, {1.0000001e30F, 100}, {3e38F, 0}},
      {{0, 100}, {1e-6F, 0}, {2e-6F, 100}, {3e-6F, 0}},
  };
  for (const auto& points : lists) {
    for (auto interpolation : {CurveInterpolation::Linear, CurveInterpolation::MonotoneCubic}) {
      for (float s : {0.0F, 6e-8F, 1.5e-6F, 2.5e-6F, 1e29F, 1.00000005e30F, 2e38F, 3.2e38F, kInf}) {
        const float y = eval(CurveMap{points, interpolation}, s);
        EXPECT_TRUE(std::isfinite(y)) << s;
        EXPECT_GE(y, 0.0F);
        EXPECT_LE(y, 100.0F);
      }
    }
  }
}

// The memory is passed by reference, so a curve or linear evaluation could overwrite the held
// step. Index 3 must survive both calls.
TEST(CurveRule, LeavesTheStepMemoryAlone) {
  StepMemory memory = 3;
  evaluate(CurveMap{kDefaultPoints, CurveInterpolation::Linear}, memory, 80);
  evaluate(LinearMap{100}, memory, 80);
  EXPECT_EQ(memory, StepMemory{3});
}

// One call of a sequence: the speed passed in, the output expected, and the step index held after
// the call, with nullopt for no step.
struct StepCall {
  float speed;
  float output;
  StepMemory memory;
};

// The memory is a local copy that each call updates for the next, so the rows form a sequence:
// reordering or removing one can change what the later rows must expect.
void run_steps(const StepMap& map, StepMemory memory, const std::vector<StepCall>& calls) {
  for (const auto& c : calls) {
    EXPECT_EQ(evaluate(map, memory, c.speed), c.output) << "speed " << c.speed;
    EXPECT_EQ(memory, c.memory) << "speed " << c.speed;
  }
}

TEST(StepRule, HysteresisDelaysOnlyTheWayDown) {
  // A held step is left only below its start minus the hysteresis, here 50 - 2 = 48. Climbing uses
  // the plain start speeds.
  const StepMap map{{{20, 15}, {50, 30}, {100, 50}, {150, 70}, {200, 85}, {250, 100}}, 2};
  run_steps(map, std::nullopt,
            {{10, 0, std::nullopt},
             {25, 15, 0},
             {55, 30, 1},
             {49, 30, 1},
             {48, 30, 1},  // the drop-back threshold is 48
             {47.9F, 15, 0},
             {120, 50, 2},  // climbing is immediate
             {60, 30, 1},   // below 98: straight to the candidate
             {30, 15, 0},
             {19, 15, 0},  // threshold 18
             {10, 0, std::nullopt}});
}

TEST(StepRule, HysteresisWidthIsAtMostHalfTheGapBelow) {
  // The gap of 2 limits the width of 5 to 1, so the step starting at 22 holds down to 21
  // inclusive.
  run_steps(StepMap{{{20, 10}, {22, 40}}, 5}, 1, {{21, 40, 1}, {20.9F, 10, 0}});
  // For the first step the gap is counted from speed 0: half of 10 is 5, which replaces the
  // requested 8.
  run_steps(StepMap{{{10, 20}}, 8}, 0, {{6, 20, 0}, {5, 20, 0}, {4.9F, 0, std::nullopt}});
  // A negative or undefined hysteresis counts as 0.
  run_steps(StepMap{{{20, 10}, {50, 30}}, -3}, 1, {{49.99F, 10, 0}});
  // With a width of 0 the threshold is the start itself, so 49.99 already drops back.
  run_steps(StepMap{{{20, 10}, {50, 30}}, kNaN}, 1, {{49.99F, 10, 0}});
  // An infinite one is limited the same way.
  run_steps(StepMap{{{20, 10}, {50, 30}}, kInf}, 1, {{35, 30, 1}, {34.9F, 10, 0}});
}

TEST(StepRule, EqualStartsListOrderAndMemoryEdges) {
  // Of two steps with the same start the later one wins, hence index 1 and output 60.
  run_steps(StepMap{{{50, 30}, {50, 60}}, 0}, std::nullopt, {{55, 60, 1}, {45, 0, std::nullopt}});
  // The held index counts in the sorted list, not in the stored one.
  run_steps(StepMap{{{100, 50}, {20, 15}}, 2}, std::nullopt, {{120, 50, 1}, {99, 50, 1}, {97, 15, 0}});
  // A held index past the end counts as the last step and is rewritten to its index.
  run_steps(StepMap{{{20, 15}, {50, 30}}, 2}, 7, {{49, 30, 1}});
  // Index 7 is treated as step 1 with its threshold of 48, so 30 falls through to step 0.
  run_steps(StepMap{{{20, 15}, {50, 30}}, 2}, 7, {{30, 15, 0}});
  // With no usable step the held index is cleared as well, not just the output set to 0.
  run_steps(StepMap{{}, 2}, 4, {{30, 0, std::nullopt}});
  run_steps(StepMap{{{kNaN, 15}, {10, kInf}}, 2}, 0, {{30, 0, std::nullopt}});
  // Speeds that are not numbers count as 0; an infinite speed takes the top step.
  run_steps(StepMap{{{0, 5}, {50, 30}}, 2}, std::nullopt, {{kNaN, 5, 0}, {kInf, 30, 1}, {-kInf, 5, 0}});
}

}  // namespace

namespace {

// The monotone cubic rule written out over the whole list, as a reference for the evaluation.
float reference_monotone_cubic(std::vector<CurvePoint> p, float s) {
  // Preparation is shared with the code under test, so this reference checks the interpolation
  // only; the Preparation test covers sanitised itself.
  p = sanitised(p);
  std::vector<CurvePoint> kept;
  for (const auto& q : p) {
    // The distance is measured to the last kept point, not to the previous one in the list. Of 0,
    // 1e-7 and 2e-7 the second is dropped and the third kept.
    if (kept.empty() || std::fabs(q.speedKmh - kept.back().speedKmh) >= 1.1920929e-7F) kept.push_back(q);
  }
  const std::size_t n = kept.size();
  if (n == 0) return 0;
  // Together with the next return this leaves only speeds strictly inside the range, which
  // guarantees that the search below finds an upper point.
  if (n == 1 || s <= kept[0].speedKmh) return kept[0].output;
  if (s >= kept[n - 1].speedKmh) return kept[n - 1].output;
  std::size_t hi = 1;
  while (!(kept[hi].speedKmh > s)) ++hi;
  const std::size_t lo = hi - 1;
  std::vector<float> d(n - 1), m(n);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const float w = kept[k + 1].speedKmh - kept[k].speedKmh;
    d[k] = w > 0 ? (kept[k + 1].output - kept[k].output) / w : 0;
  }
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  // Where the slope changes sign or is zero the tangent is 0, so the curve cannot swing past a
  // peak or a flat stretch.
  for (std::size_t k = 1; k + 1 < n; ++k) m[k] = d[k - 1] * d[k] > 0 ? (d[k - 1] + d[k]) * 0.5F : 0;
  // Segments must be handled left to right: a tangent reduced at the right end of one segment is
  // the left input of the next.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    // A flat segment needs zero tangents at both ends, and skipping it avoids dividing by a zero
    // slope.
    if (d[k] == 0) {
      m[k] = m[k + 1] = 0;
      continue;
    }
    const float a = m[k] / d[k], b = m[k + 1] / d[k];
    // Tangents relative to the slope are pulled back onto a circle of radius 3, which keeps the
    // segment monotone. For a = 1 and b = 45.5, tau is about 0.066.
    if (a * a + b * b > 9) {
      const float tau = 3 / std::sqrt(a * a + b * b);
      m[k] = d[k] * (a * tau);
      m[k + 1] = (b * tau) * d[k];
    }
  }
  const float w = kept[hi].speedKmh - kept[lo].speedKmh;
  const float t = (s - kept[lo].speedKmh) / w;
  const float t2 = t * t, t3 = t2 * t;
  // Cubic Hermite form. Since t runs from 0 to 1, the tangents are scaled by the segment width.
  // Regrouping the terms may change the last bit and break the exact comparison.
  const float r = (2 * t3 - 3 * t2 + 1) * kept[lo].output + w * (t3 - 2 * t2 + t) * m[lo] +
                  (3 * t2 - 2 * t3) * kept[hi].output + w * (t3 - t2) * m[hi];
  return std::clamp(r, 0.0F, 100.0F);
}

TEST(CurveRule, MonotoneCubicMatchesTheWholeListComputationBitForBit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> speed(0, 300), output(-10, 110);
  for (int run = 0; run < 300; ++run) {
    std::vector<CurvePoint> points(2 + rng() % 40);
    // Every third run rounds speeds to multiples of 10, which makes repeated speeds likely.
    // Outputs from -10 to 110 also exercise the clamping.
    for (auto& q : points) q = {run % 3 == 0 ? std::round(speed(rng) / 10) * 10 : speed(rng), output(rng)};
    const CurveMap map{points, CurveInterpolation::MonotoneCubic};
    for (int k = 0; k < 40; ++k) {
      const float s = speed(rng);
      const float got = eval(map, s);
      const float want = reference_monotone_cubic(points, s);
      // Comparing bytes is stricter than ==, since it also tells 0 from -0.
      ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << run << " at " << s << ": " << got << " vs " << want;
    }
  }
}

}  // namespace
