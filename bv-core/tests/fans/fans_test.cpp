// The fan layout: default, normalisation and JSON forms.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "bv/core/fans.hpp"
#include "bv/core/fans_json.hpp"
#include "bv/json/tree.hpp"
#include "../record_test_support.hpp"

namespace {

using bv::core::test::kNaN;
using bv::core::test::kInf;
using bv::core::test::read_error;

using bv::core::ChannelLimits;
using bv::core::FanChannel;
using bv::core::FanLayout;
using bv::json::from_text;
using bv::json::from_tree;
using bv::json::to_compact;
using bv::json::to_pretty;
using bv::json::to_tree;

// Builds an enabled channel in which just the property under test needs naming; the defaults are
// already in range, so normalising leaves them as they are.
FanChannel channel(std::string name, float angle = 0, float gain = 100,
                   std::optional<ChannelLimits> limits = std::nullopt) {
  return FanChannel{std::move(name), true, angle, gain, limits};
}

// Normalises a layout holding this one channel and returns the channel. It relies on normalising
// never dropping a channel from so short a list; at() would throw if it did.
FanChannel normalised_one(FanChannel c) { return FanLayout::normalised(FanLayout{{std::move(c)}}).channels.at(0); }

TEST(FanLayout, DefaultHasTwoChannelsLeftAndRight) {
  EXPECT_EQ(FanLayout::defaults(), (FanLayout{{FanChannel{"Fan 1", true, -90, 100, std::nullopt},
                                               FanChannel{"Fan 2", true, 90, 100, std::nullopt}}}));
  // The defaults are already in normal form, so normalising them changes nothing.
  EXPECT_EQ(FanLayout::normalised(FanLayout::defaults()), FanLayout::defaults());
}

TEST(FanLayout, AnAddedChannelIsPlacedByItsPosition) {
  // As the fan page adds them: left, right, rear left, rear right, front, rear.
  const float angles[] = {-90, 90, -135, 135, 0, 180, 0};
  for (std::size_t index = 0; index < std::size(angles); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(bv::core::default_fan_channel(index),
              (FanChannel{"Fan " + std::to_string(index + 1), true, angles[index], 100, std::nullopt}));
  }
}

TEST(FanLayout, NormalisedKeepsOneToSixChannelsInOrder) {
  FanLayout eight;
  for (int i = 1; i <= 8; ++i) eight.channels.push_back(channel("c" + std::to_string(i)));
  const FanLayout six = FanLayout::normalised(eight);
  ASSERT_EQ(six.channels.size(), 6u);
  EXPECT_EQ(six.channels.front().name, "c1");
  EXPECT_EQ(six.channels.back().name, "c6");
  // Normalising a second time must change nothing.
  EXPECT_EQ(FanLayout::normalised(six), six);
  // An empty layout is given one channel facing 0 degrees. That is neither the two-channel default
  // nor the first added channel, which sits at -90.
  EXPECT_EQ(FanLayout::normalised(FanLayout{}), (FanLayout{{FanChannel{"Fan 1", true, 0, 100, std::nullopt}}}));
  // Disabled channels and channels at gain 0 stay.
  FanLayout quiet{{FanChannel{"a", false, 0, 0, std::nullopt}, channel("b")}};
  EXPECT_EQ(FanLayout::normalised(quiet), quiet);
}

TEST(FanLayout, NormalisedCleansNames) {
  struct Case {
    std::string stored;
    std::string clean;
  };
  // The limit of 40 counts characters and not bytes: ten groups of four characters take 100 bytes
  // and stay whole, while the "z" added in a later case is the 41st character and is cut.
  std::string mixed;  // 40 characters of one to four bytes
  for (int i = 0; i < 10; ++i) mixed += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\xAC";
  // An invalid byte becomes the replacement character U+FFFD, one for each byte: the cut-off
  // sequence at the end leaves two. Some literals are split because a following "b" would
  // otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"Left\tfan\n", "Leftfan"},
      {"x\xC2\x85y", "xy"},                   // U+0085
      {"a\x7F\xC2\x9F" "b\xC2\xA0", "ab\xC2\xA0"},  // U+007F, U+009F gone; U+00A0 stays
      {std::string(50, 'n'), std::string(40, 'n')},
      {mixed, mixed},
      {mixed + "z", mixed},
      {"  ", "  "},
      {"", ""},
      {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalised_one(channel(c.stored)).name, c.clean) << c.stored;
}

TEST(FanLayout, NormalisedBringsNumbersIntoRange) {
  struct Case {
    float angle, gain;
    float clean_angle, clean_gain;
  };
  // Angles are clamped and not wrapped: 270 becomes 180, not -90. An infinite angle has no usable
  // direction and becomes 0, whereas an infinite gain is clamped to 100 or 0. NaN gives 0 for
  // both.
  const Case cases[] = {
      {270, 150, 180, 100}, {-400, -5, -180, 0}, {kNaN, kNaN, 0, 0},
      {kInf, kInf, 0, 100}, {-kInf, -kInf, 0, 0}, {-90, 55.5F, -90, 55.5F},
  };
  for (const auto& c : cases) {
    const FanChannel n = normalised_one(channel("f", c.angle, c.gain));
    EXPECT_EQ(n.angleDeg, c.clean_angle) << c.angle;
    EXPECT_EQ(n.gain, c.clean_gain) << c.gain;
  }
  // Limits given in the wrong order are swapped.
  EXPECT_EQ(normalised_one(channel("f", 0, 100, ChannelLimits{80, 20})).limits, (ChannelLimits{20, 80}));
  // Each limit is repaired by itself: NaN becomes 0 and 120 is cut to 100.
  EXPECT_EQ(normalised_one(channel("f", 0, 100, ChannelLimits{kNaN, 120})).limits, (ChannelLimits{0, 100}));
  EXPECT_EQ(normalised_one(channel("f", 0, 100, ChannelLimits{-kInf, kInf})).limits, (ChannelLimits{0, 100}));
  // Absent limits stay absent and are not filled in with 0 and 100.
  EXPECT_EQ(normalised_one(channel("f")).limits, std::nullopt);
}

TEST(FanLayoutJson, WritesEveryKeyWithLimitsNullWhenAbsent) {
  EXPECT_EQ(to_compact(FanLayout::defaults()),
            R"({"channels":[{"name":"Fan 1","enabled":true,"angleDeg":-90.0,"gain":100.0,"limits":null},)"
            R"({"name":"Fan 2","enabled":true,"angleDeg":90.0,"gain":100.0,"limits":null}]})");
  const FanLayout own{{channel("Rear \"big\"", 180, 75, ChannelLimits{12.5F, 90})}};
  EXPECT_EQ(to_compact(own),
            R"({"channels":[{"name":"Rear \"big\"","enabled":true,"angleDeg":180.0,"gain":75.0,)"
            R"("limits":{"minOutput":12.5,"maxOutput":90.0}}]})");
  // The empty layout is included because it must come back empty; reading does not put the default
  // channels in its place.
  for (const FanLayout& l : {FanLayout::defaults(), own, FanLayout{}}) {
    EXPECT_EQ(from_text<FanLayout>(to_compact(l)), l);
    EXPECT_EQ(from_text<FanLayout>(to_pretty(l)), l);
    EXPECT_EQ(from_tree<FanLayout>(to_tree(l)), l);
  }
  // Stored as read, before normalisation: a value beyond the float range still reads back.
  const FanLayout wild{{channel("w", kInf, -kInf, ChannelLimits{kInf, 5})}};
  EXPECT_EQ(from_text<FanLayout>(to_compact(wild)), wild);
}

TEST(FanLayoutJson, ReaderRules) {
  // A missing list means the default channels, while a list that is present but empty stays empty.
  // The empty array below counts as a missing list too.
  EXPECT_EQ(from_text<FanLayout>("{}"), FanLayout::defaults());
  EXPECT_EQ(from_text<FanLayout>(R"({"other":1})"), FanLayout::defaults());
  EXPECT_EQ(from_text<FanLayout>(R"({"channels":[]})"), FanLayout{});
  EXPECT_EQ(from_text<FanLayout>("[]"), FanLayout::defaults());
  // The outer brackets are the layout, the next its channel list and the third the channel, whose
  // last element is the limits as a pair.
  EXPECT_EQ(from_text<FanLayout>(R"([[["a",false,10,20,[5,50]]]])"),
            (FanLayout{{FanChannel{"a", false, 10, 20, ChannelLimits{5, 50}}}}));
  // Limits may be left out of a channel object, with the same result as the null in the next case.
  EXPECT_EQ(from_text<FanLayout>(R"({"channels":[{"name":"a","enabled":true,"angleDeg":-90,"gain":50,"x":1}]})"),
            (FanLayout{{channel("a", -90, 50)}}));
  EXPECT_EQ(from_text<FanLayout>(R"({"channels":[{"name":"a","enabled":true,"angleDeg":-90,"gain":50,"limits":null}]})"),
            (FanLayout{{channel("a", -90, 50)}}));
  // The list is read whole, however long; normalisation cuts it.
  std::string nine = R"({"channels":[)";
  for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + R"(["f",true,0,100,null])";
  nine += "]}";
  EXPECT_EQ(from_text<FanLayout>(nine)->channels.size(), 9u);

  // Column 53 is the closing brace of the channel, not of the layout, so the error points at the
  // channel that lacks the key.
  EXPECT_EQ(read_error<FanLayout>(R"({"channels":[{"name":"a","enabled":true,"angleDeg":0}]})"),
            "missing field `gain` at line 1 column 53");
  EXPECT_EQ(read_error<FanLayout>(R"({"channels":[],"channels":[]})"),
            "duplicate field `channels` at line 1 column 25");
  // A channel array needs all five elements; absent limits must be written as null.
  EXPECT_EQ(read_error<FanChannel>(R"(["a",true,0])"),
            "invalid length 3, expected struct FanChannel with 5 elements at line 1 column 12");
  EXPECT_EQ(read_error<FanChannel>(R"({"name":1,"enabled":true,"angleDeg":0,"gain":1})"),
            "invalid type: integer `1`, expected a string at line 1 column 9");
  EXPECT_EQ(read_error<FanChannel>(R"({"name":"a","enabled":true,"angleDeg":0,"gain":1,"limits":[1]})"),
            "invalid length 1, expected struct ChannelLimits with 2 elements at line 1 column 61");
  // Column 12 is the colon, the last character before the unexpected brace, whereas the wrong
  // number above is reported at its own column 9.
  EXPECT_EQ(read_error<FanLayout>(R"({"channels":{}})"), "invalid type: map, expected a sequence at line 1 column 12");
  EXPECT_EQ(read_error<FanLayout>("3"), "invalid type: integer `3`, expected struct FanLayout at line 1 column 1");
}

}  // namespace
