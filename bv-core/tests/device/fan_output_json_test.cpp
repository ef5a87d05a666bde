/*
 * Pins the JSON form of a fan output: two named levels and a list of exactly four extra ones, as
 * an object or as an array in the same order. Broken text must fail as a whole instead of giving a
 * partly filled record.
 */
#include <gtest/gtest.h>

#include "bv/core/fan_output_json.hpp"
#include "bv/json/json.hpp"

namespace bv::core {
namespace {

using bv::json::from_text;
using bv::json::to_compact;

TEST(FanOutputJson, WrittenAndRead) {
  const FanOutput out{500, 123, {0, 1000, 1, 0}};
  EXPECT_EQ(to_compact(out), R"({"left":500,"right":123,"extra":[0,1000,1,0]})");
  EXPECT_EQ(from_text<FanOutput>(to_compact(out)), out);
  EXPECT_EQ(from_text<FanOutput>(R"({"extra":[0,1000,1,0],"x":true,"right":123,"left":500})"), out);
  EXPECT_EQ(from_text<FanOutput>(R"([500,123,[0,1000,1,0]])"), out);
  // The record itself does not limit the levels; the type's range does.
  EXPECT_EQ(from_text<FanOutput>(R"({"left":65535,"right":0,"extra":[0,0,0,0]})")->left, 65535);
}

TEST(FanOutputJson, Refusals) {
  EXPECT_EQ(from_text<FanOutput>(R"({"left":1,"right":2})").error().message(), "missing field `extra`");
  EXPECT_EQ(from_text<FanOutput>("[1,2]").error().message(),
            "invalid length 2, expected struct FanOutput with 3 elements");
  // The list is neither padded nor cut: three and five levels are both refused.
  EXPECT_FALSE(from_text<FanOutput>(R"({"left":1,"right":2,"extra":[0,0,0]})"));
  EXPECT_FALSE(from_text<FanOutput>(R"({"left":1,"right":2,"extra":[0,0,0,0,0]})"));
  EXPECT_FALSE(from_text<FanOutput>(R"({"left":65536,"right":2,"extra":[0,0,0,0]})"));
  EXPECT_FALSE(from_text<FanOutput>(R"({"left":-1,"right":2,"extra":[0,0,0,0]})"));
  EXPECT_FALSE(from_text<FanOutput>(R"({"left":1.5,"right":2,"extra":[0,0,0,0]})"));
  EXPECT_FALSE(from_text<FanOutput>(R"({"left":1,"left":1,"right":2,"extra":[0,0,0,0]})"));
  EXPECT_FALSE(from_text<FanOutput>("[1,2,[0,0,0,0],4]"));
}

}  // namespace
}  // namespace bv::core
