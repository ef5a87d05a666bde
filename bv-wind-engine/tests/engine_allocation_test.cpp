// A tick allocates nothing: counted through the global allocation functions of this test program,
// over every input and every kind of speed map. Sanitizer builds bring their own allocator and
// skip the count.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "bv/wind/engine.hpp"
#include "engine_test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Defined as 0 or 1 in both branches, not left undefined, because the test also reads it in an
// ordinary if.
#define BV_COUNT_ALLOCATIONS 0
#else
#define BV_COUNT_ALLOCATIONS 1
#endif

namespace {
// Opens and closes the counted window, so that what gtest and the test setup allocate stays out of
// the count.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::vector<int>* g_probe = nullptr;  // global, so the probe allocation cannot be optimised away
}  // namespace

#if BV_COUNT_ALLOCATIONS
// Replaces the allocation function for the whole program; the standard new[] forwards here too.
// Size 0 is raised to 1 because malloc(0) may return null, which would be mistaken for a lack of
// memory.
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Has to be replaced together with operator new, since memory from malloc must go back through
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace bv::wind {
namespace {

using namespace bv::wind::test;

TEST(EngineAllocation, TickAllocatesNothing) {
  if (!BV_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocation counting is off under the sanitizers";

  core::WindSettings s = core::WindSettings::defaults();  // default curve
  s.effects.accelerationBoost.enabled = true;
  s.effects.braking.enabled = true;
  s.effects.gearShiftPulse.enabled = true;
  s.effects.drs.enabled = true;
  s.directional.enabled = true;
  const core::FanLayout layout = layout_at({-90.0F, 90.0F, -45.0F, 45.0F, 0.0F, 180.0F});
  core::TelemetryFrame f = on_track(150.0F);
  f.longG = 0.9F;
  f.latG = 1.2F;
  f.drsActive = true;
  // Inputs, layout and settings are all built before the window opens, so their own allocations do
  // not count.
  const EngineInput inputs[] = {TelemetryInput{}, ManualInput{40.0F, 60.0F},
                                fans({10.0F, 20.0F, 30.0F, 40.0F, 50.0F, 60.0F}),
                                fans({55.5F}, true), OffInput{}, StaleInput{}};
  WindEngine engine;
  long checksum = 0;

  core::WindSettings cubic = s;
  std::get<core::CurveMap>(cubic.speedMap).interpolation = core::CurveInterpolation::MonotoneCubic;
  core::WindSettings linear = s;
  linear.speedMap = core::LinearMap{250.0F};
  core::WindSettings steps = s;
  steps.speedMap = core::StepMap{{{20.0F, 15.0F}, {50.0F, 30.0F}, {100.0F, 50.0F}}, 2.0F};
  const core::WindSettings* all[] = {&s, &cubic, &linear, &steps};

  g_allocations = 0;
  g_counting = true;
  // Runs 20 x 4 x 6 = 480 ticks, with reset() inside the window as well. Expectations wait until
  // it is closed, as gtest may allocate. The checksum makes use of each result.
  for (int round = 0; round < 20; ++round) {
    for (const core::WindSettings* settings : all) {
      for (const EngineInput& input : inputs) {
        checksum += engine.tick_with_layout(input, f, *settings, layout, 0.002F).fans.left;
      }
    }
    engine.reset();
  }
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_GT(checksum, 0);

  // The count itself works.
  g_counting = true;
  g_probe = new std::vector<int>(3);
  g_counting = false;
  delete g_probe;
  g_probe = nullptr;
  // One allocation is for the vector object and one for its three ints; the counter still stood at
  // 0 from the ticks.
  EXPECT_EQ(g_allocations.load(), 2);
}

}  // namespace
}  // namespace bv::wind
