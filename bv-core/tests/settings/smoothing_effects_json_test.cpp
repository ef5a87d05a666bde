// JSON forms of the smoothing and effects groups.

#include <string>

#include <gtest/gtest.h>

#include "bv/core/settings.hpp"
#include "bv/core/settings_json.hpp"
#include "bv/json/tree.hpp"
#include "../record_test_support.hpp"

namespace {

using bv::core::test::read_error;

using bv::core::BrakingBehaviour;
using bv::core::BrakingEffect;
using bv::core::EffectsConfig;
using bv::core::ImpulseEffect;
using bv::core::SmoothingConfig;
using bv::core::SmoothingPreset;
using bv::json::from_text;
using bv::json::from_tree;
using bv::json::to_compact;
using bv::json::to_pretty;
using bv::json::to_tree;

// Only overshoot and overshootMs may be left out of an object; they then read as 0 and 250.
TEST(SmoothingConfigJson, OvershootValuesMayBeMissing) {
  auto r = from_text<SmoothingConfig>(
      R"({"preset":"advanced","riseMs":90,"fallMs":260,"filterHz":9,"updateRateHz":50})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (SmoothingConfig{SmoothingPreset::advanced, 90, 260, 9, 0, 250, 50}));
  // The array form is positional and needs all seven values. The distinct numbers 1 to 6 would
  // expose two fields read in the wrong order.
  EXPECT_EQ(from_text<SmoothingConfig>(R"(["direct",1,2,3,4,5,6])"),
            (SmoothingConfig{SmoothingPreset::direct, 1, 2, 3, 4, 5, 6}));
}

// Positions mark where the reader noticed the problem. A missing field is known only at the
// closing brace, such as column 58 in the first case, while a repeated key is refused at its own
// closing quote. The five-element array fails even though it lacks overshootMs, which an object
// may omit: the defaults do not apply to arrays.
TEST(SmoothingConfigJson, RefusesWhatItMust) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"preset":"medium","riseMs":150,"fallMs":350,"filterHz":6})",
       "missing field `updateRateHz` at line 1 column 58"},
      {R"({"riseMs":150,"fallMs":350,"filterHz":6,"updateRateHz":100})",
       "missing field `preset` at line 1 column 59"},
      {R"({"preset":"Medium","riseMs":150,"fallMs":350,"filterHz":6,"updateRateHz":100})",
       "unknown variant `Medium`, expected one of `off`, `direct`, `low`, `medium`, `high`, "
       "`advanced` at line 1 column 18"},
      {R"({"preset":"low","riseMs":1,"riseMs":2,"fallMs":350,"filterHz":6,"updateRateHz":100})",
       "duplicate field `riseMs` at line 1 column 35"},
      {R"(["medium",150,350,6,0])",
       "invalid length 5, expected struct SmoothingConfig with 7 elements at line 1 column 22"},
      {R"("medium")", "invalid type: string \"medium\", expected struct SmoothingConfig at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<SmoothingConfig>(c.text), c.error);
}

// The preset does not decide what is written. Even with off, the stored numbers are kept in the
// output, so they are not lost when the file is read back.
TEST(SmoothingConfigJson, AllSevenValuesAreWrittenWhateverThePreset) {
  const SmoothingConfig c{SmoothingPreset::off, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(to_compact(c),
            R"({"preset":"off","riseMs":1.0,"fallMs":2.0,"filterHz":3.0,"overshoot":4.0,)"
            R"("overshootMs":5.0,"updateRateHz":6.0})");
  EXPECT_EQ(from_text<SmoothingConfig>(to_pretty(c)), c);
}

TEST(EffectsConfigJson, RoundTripsAndAcceptsTheArrayForm) {
  // The values probe the edges: 4294967295 is the largest duration a u32 can hold, and the
  // threshold of -1 shows that negative thresholds are accepted.
  const EffectsConfig c{ImpulseEffect{true, 10, 450, 0.35F}, BrakingEffect{true, BrakingBehaviour::pulse, 14, 1.4F},
                        ImpulseEffect{true, 6, 4294967295u, 0}, ImpulseEffect{false, 8, 0, -1}};
  EXPECT_EQ(from_text<EffectsConfig>(to_compact(c)), c);
  EXPECT_EQ(from_text<EffectsConfig>(to_pretty(c)), c);
  EXPECT_EQ(from_tree<EffectsConfig>(to_tree(c)), c);
  // Nested groups may be arrays as well, and an enum value may be written as a map with one key
  // and null, so {"pulse":null} means the same as "pulse".
  EXPECT_EQ(from_text<EffectsConfig>(
                R"([[true,10,450,0.35],[true,{"pulse":null},14,1.4],[true,6,4294967295,0],[false,8,0,-1]])"),
            c);
  EXPECT_EQ(to_compact(BrakingEffect{true, BrakingBehaviour::dip, 14, 1.4F}),
            R"({"enabled":true,"behaviour":"dip","strength":14.0,"referenceDecelG":1.4})");
}

// Covers three record types, so each row calls read_error with its own type while the table is
// built, and the loop only compares the finished texts.
TEST(EffectsConfigJson, RefusesWhatItMust) {
  struct Case {
    // Held as a std::string because read_error returns a temporary; a pointer into it would dangle
    // once the row was built.
    std::string error;
    const char* expected;
  };
  // A whole number outside the u32 range is an invalid value, but 1.5 is an invalid type. Arrays
  // differ by direction: too few elements report the length at the closing bracket, while a fifth
  // one is reported as trailing characters at its own position. A null group is refused here,
  // whereas the overrides reader takes null as absent.
  const Case cases[] = {
      {read_error<ImpulseEffect>(R"({"enabled":true,"strength":1,"durationMs":-1,"threshold":0})"),
       "invalid value: integer `-1`, expected u32 at line 1 column 44"},
      {read_error<ImpulseEffect>(R"({"enabled":true,"strength":1,"durationMs":1.5,"threshold":0})"),
       "invalid type: floating point `1.5`, expected u32 at line 1 column 45"},
      {read_error<ImpulseEffect>(R"({"enabled":true,"strength":1,"durationMs":4294967296,"threshold":0})"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 52"},
      {read_error<ImpulseEffect>(R"({"enabled":true,"strength":1,"durationMs":1})"),
       "missing field `threshold` at line 1 column 44"},
      {read_error<ImpulseEffect>("[true,1,2]"),
       "invalid length 3, expected struct ImpulseEffect with 4 elements at line 1 column 10"},
      {read_error<ImpulseEffect>("[true,1,2,3,4]"), "trailing characters at line 1 column 13"},
      {read_error<BrakingEffect>(R"({"enabled":true,"behaviour":"Dip","strength":1,"referenceDecelG":1})"),
       "unknown variant `Dip`, expected one of `natural`, `dip`, `pulse` at line 1 column 33"},
      {read_error<BrakingEffect>(R"({"enabled":true,"behaviour":{"dip":0},"strength":1,"referenceDecelG":1})"),
       "invalid type: integer `0`, expected unit at line 1 column 36"},
      {read_error<BrakingEffect>(R"(7)"), "invalid type: integer `7`, expected struct BrakingEffect at line 1 column 1"},
      {read_error<EffectsConfig>(R"({"braking":null})"),
       "invalid type: null, expected struct BrakingEffect at line 1 column 15"},
      {read_error<EffectsConfig>(R"("x")"), "invalid type: string \"x\", expected struct EffectsConfig at line 1 column 3"},
      {read_error<EffectsConfig>("[]"),
       "invalid length 0, expected struct EffectsConfig with 4 elements at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
}

}  // namespace
