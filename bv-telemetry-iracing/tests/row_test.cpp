/*
 * Pins how a row converts a named variable to the type the caller asks for. The name is looked up
 * in the variable map, and the stored type then decides whether the accessor converts or gives
 * nothing. Callers can tell three outcomes apart: a value, zero for multi-byte data that is out of
 * bounds or unusable, and nothing for an unknown name or an unsuitable type.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "bv/telemetry/iracing/sdk.hpp"
#include "sdk_image.hpp"

namespace bv::telemetry::iracing {
namespace {

using testing::RowBytes;

// A 32-byte row holding one variable of each type, plus descriptors that fall outside it.
class RowAccessors : public ::testing::Test {
 protected:
  // Declared before the row, whose initializer uses it. The _out offsets sit at the edges: i_out
  // covers bytes 29 to 32 and d_out 25 to 32, one past the last byte 31.
  VarMap vars{
      {"c", {VarType::Char, 0}},     {"b", {VarType::Bool, 1}},      {"i", {VarType::Int, 4}},
      {"bf", {VarType::BitField, 8}}, {"f", {VarType::Float, 12}},   {"d", {VarType::Double, 16}},
      {"fnan", {VarType::Float, 24}}, {"fbig", {VarType::Float, 28}},
      {"c_out", {VarType::Char, 32}}, {"b_out", {VarType::Bool, -1}}, {"i_out", {VarType::Int, 29}},
      {"bf_out", {VarType::BitField, 30}}, {"f_out", {VarType::Float, 31}}, {"d_out", {VarType::Double, 25}},
  };
  Row row{RowBytes(32)
              .u8(0, 200)
              .u8(1, 1)
              .i32(4, -7)
              .i32(8, static_cast<std::int32_t>(0x8000000CU))
              .f32(12, -2.75F)
              .f64(16, 123.5)
              .f32(24, std::numeric_limits<float>::quiet_NaN())
              .f32(28, 3.0e9F)
              .take(),
          vars};
};

// Only Int, Float and Double convert; NaN and values that run out of the row read as 0, not as
// nothing.
TEST_F(RowAccessors, F32) {
  EXPECT_FALSE(row.f32("c"));
  EXPECT_FALSE(row.f32("b"));
  EXPECT_EQ(row.f32("i"), -7.0F);
  EXPECT_FALSE(row.f32("bf"));
  EXPECT_EQ(row.f32("f"), -2.75F);
  EXPECT_EQ(row.f32("d"), 123.5F);
  EXPECT_EQ(row.f32("fnan"), 0.0F);
  EXPECT_EQ(row.f32("i_out"), 0.0F);
  EXPECT_EQ(row.f32("f_out"), 0.0F);
  EXPECT_EQ(row.f32("d_out"), 0.0F);
  EXPECT_FALSE(row.f32("missing"));
}

// One-byte variables outside the row give nothing, while wider ones give 0. 3.0e9 exceeds
// 2147483647 and saturates.
TEST_F(RowAccessors, I32) {
  EXPECT_EQ(row.i32("c"), 200);
  EXPECT_EQ(row.i32("b"), 1);
  EXPECT_EQ(row.i32("i"), -7);
  EXPECT_EQ(row.i32("bf"), static_cast<std::int32_t>(0x8000000CU));
  EXPECT_EQ(row.i32("f"), -2);  // truncated toward zero
  EXPECT_EQ(row.i32("d"), 123);
  EXPECT_EQ(row.i32("fnan"), 0);
  EXPECT_EQ(row.i32("fbig"), std::numeric_limits<std::int32_t>::max());  // saturating
  EXPECT_FALSE(row.i32("c_out"));
  EXPECT_FALSE(row.i32("b_out"));
  EXPECT_EQ(row.i32("i_out"), 0);
  EXPECT_EQ(row.i32("bf_out"), 0);
  EXPECT_EQ(row.i32("f_out"), 0);
  EXPECT_EQ(row.i32("d_out"), 0);
}

TEST_F(RowAccessors, Bits) {
  EXPECT_EQ(row.bits("bf"), 0x8000000CU);
  EXPECT_EQ(row.bits("bf_out"), 0U);
  for (const char* other : {"c", "b", "i", "f", "d", "missing"}) EXPECT_FALSE(row.bits(other)) << other;
}

// Non-zero integers are true, here 200, -7 and a bit field; floating-point types give nothing.
TEST_F(RowAccessors, Boolean) {
  EXPECT_EQ(row.boolean("c"), true);
  EXPECT_EQ(row.boolean("b"), true);
  EXPECT_EQ(row.boolean("i"), true);
  EXPECT_EQ(row.boolean("bf"), true);
  EXPECT_FALSE(row.boolean("f"));
  EXPECT_FALSE(row.boolean("d"));
  EXPECT_FALSE(row.boolean("c_out"));
  EXPECT_EQ(row.boolean("i_out"), false);
  EXPECT_EQ(row.boolean("bf_out"), false);
}

TEST(RowAccessorsEmptyMap, EveryAccessorGivesNothing) {
  const VarMap none;
  const Row row(RowBytes(16).take(), none);
  EXPECT_FALSE(row.f32("Speed"));
  EXPECT_FALSE(row.i32("Speed"));
  EXPECT_FALSE(row.bits("Speed"));
  EXPECT_FALSE(row.boolean("Speed"));
}

// 1e300 is far above the largest float, about 3.4e38, so f32 gives 0 while i32 saturates; infinity
// is 0 in both.
TEST(RowAccessorsDouble, NarrowedDoubleBeyondFloatRangeAndNonFiniteReadAsZero) {
  const VarMap vars{{"big", {VarType::Double, 0}}, {"inf", {VarType::Double, 8}}};
  const Row row(RowBytes(16).f64(0, 1e300).f64(8, std::numeric_limits<double>::infinity()).take(), vars);
  EXPECT_EQ(row.f32("big"), 0.0F);
  EXPECT_EQ(row.f32("inf"), 0.0F);
  EXPECT_EQ(row.i32("big"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(row.i32("inf"), 0);
}

}  // namespace
}  // namespace bv::telemetry::iracing
