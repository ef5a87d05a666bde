/*
 * Checks the conversion of fan levels from percent to whole thousandths, first for single values
 * and then through the two factories that build a full output from percentages. Values outside 0
 * to 100 are clamped, and NaN turns a fan off.
 */
#include "bv/core/fan_output.hpp"
#include "../record_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace bv::core {

using bv::core::test::kNaN;
using bv::core::test::kInf;
namespace {

struct PermilleCase {
  float percent;
  std::uint16_t permille;
};

class PctToPermille : public ::testing::TestWithParam<PermilleCase> {};

TEST_P(PctToPermille, ConvertsInSinglePrecisionRoundingHalvesAway) {
  const PermilleCase c = GetParam();
  EXPECT_EQ(pct_to_permille(c.percent), c.permille) << "percent " << c.percent;
}

// 12.25 gives 122.5 and so 123, where rounding to even would give 122. 99.95 shows why the
// precision matters: the nearest float lies slightly below it, and ten times that float is rounded
// to exactly 999.5 in single precision, hence 1000. In double precision the product would stay
// just under 999.5 and give 999.
INSTANTIATE_TEST_SUITE_P(
    Table, PctToPermille,
    ::testing::Values(PermilleCase{0.0F, 0}, PermilleCase{0.04F, 0}, PermilleCase{0.05F, 1},
                      PermilleCase{12.25F, 123}, PermilleCase{12.34F, 123},
                      PermilleCase{12.35F, 124}, PermilleCase{50.0F, 500},
                      PermilleCase{99.94F, 999}, PermilleCase{99.95F, 1000},
                      PermilleCase{99.96F, 1000}, PermilleCase{100.0F, 1000},
                      PermilleCase{100.1F, 1000}, PermilleCase{-1.0F, 0}, PermilleCase{-0.0F, 0},
                      PermilleCase{kNaN, 0}, PermilleCase{-kNaN, 0}, PermilleCase{kInf, 1000},
                      PermilleCase{-kInf, 0}, PermilleCase{1e30F, 1000},
                      PermilleCase{std::numeric_limits<float>::denorm_min(), 0}));

TEST(FanOutput, FromPercentFillsLeftAndRightOnly) {
  // A NaN on one side must not disturb the other, which is clamped by itself from 150 to 1000.
  const FanOutput out = FanOutput::from_percent(kNaN, 150.0F);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.right, 1000);
  EXPECT_EQ(out.extra, (std::array<std::uint16_t, 4>{0, 0, 0, 0}));

  const FanOutput mid = FanOutput::from_percent(12.25F, 99.94F);
  EXPECT_EQ(mid.left, 123);
  EXPECT_EQ(mid.right, 999);
}

TEST(FanOutput, FromChannelsMapsChannelOrderAndConvertsEachAlone) {
  // The first two channels become left and right and the other four fill the extra list in order:
  // -3 gives 0, 100.1 gives 1000, 0.05 gives 1 and NaN gives 0.
  const FanOutput out = FanOutput::from_channels({50.0F, 12.25F, -3.0F, 100.1F, 0.05F, kNaN});
  EXPECT_EQ(out.left, 500);
  EXPECT_EQ(out.right, 123);
  EXPECT_EQ(out.extra, (std::array<std::uint16_t, 4>{0, 1000, 1, 0}));

  // Distinct values per position catch any swapped channel.
  const FanOutput order = FanOutput::from_channels({1.0F, 2.0F, 3.0F, 4.0F, 5.0F, 6.0F});
  EXPECT_EQ(order, (FanOutput{10, 20, {30, 40, 50, 60}}));
}

TEST(FanOutput, DefaultIsAllOff) {
  EXPECT_EQ(FanOutput{}, (FanOutput{0, 0, {0, 0, 0, 0}}));
}

}  // namespace
}  // namespace bv::core
