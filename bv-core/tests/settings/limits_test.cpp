// The two limit rules that make stored limits usable.

#include <cmath>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "bv/core/settings.hpp"
#include "../record_test_support.hpp"

namespace {

using bv::core::test::kNaN;
using bv::core::test::kInf;

using bv::core::ChannelLimits;
using bv::core::OutputLimits;
using bv::core::ResolvedLimits;

// NaN becomes 0, each end is clamped to 0 to 100, and the pair is then put in order. So {120, -5}
// clamps to {100, 0} and comes out as {0, 100}, while {150, 120} collapses to {100, 100}.
TEST(ChannelLimits, NormalisedCleansClampsAndOrders) {
  struct Case {
    ChannelLimits stored;
    std::pair<float, float> usable;
  };
  const Case cases[] = {
      {{120, -5}, {0, 100}},  {{kNaN, 50}, {0, 50}},   {{80, 20}, {20, 80}},
      {{30, 30}, {30, 30}},   {{kNaN, kNaN}, {0, 0}},  {{-kInf, kInf}, {0, 100}},
      {{150, 120}, {100, 100}}, {{0, 100}, {0, 100}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.stored.normalised(), c.usable) << c.stored.minOutput << " " << c.stored.maxOutput;
  }
}

// Resolving only reads the stored limits. The right pair {50, 60} survives while linked and takes
// effect again once linked is cleared.
TEST(OutputLimits, ResolvedTakesTheLeftPairForBothSidesWhileLinked) {
  OutputLimits limits{true, {10, 90}, {50, 60}};
  EXPECT_EQ(limits.resolved(), (ResolvedLimits{10, 90, 10, 90}));
  EXPECT_EQ(limits.right, (ChannelLimits{50, 60}));
  limits.linked = false;
  EXPECT_EQ(limits.resolved(), (ResolvedLimits{10, 90, 50, 60}));
  EXPECT_EQ(limits.right, (ChannelLimits{50, 60}));
}

TEST(OutputLimits, ResolvedNormalisesEachPair) {
  EXPECT_EQ((OutputLimits{true, {150, 120}, {0, 100}}.resolved()),
            (ResolvedLimits{100, 100, 100, 100}));
  // On the right, -3 clamps to 0 and the pair {90, 0} is swapped to {0, 90}.
  EXPECT_EQ((OutputLimits{false, {kNaN, 40}, {90, -3}}.resolved()),
            (ResolvedLimits{0, 40, 0, 90}));
}

}  // namespace
