// JSON forms of the wind settings: defaults round-trip through every writer, and the readers
// refuse exactly what they must, with the reader's messages and positions.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bv/core/settings.hpp"
#include "bv/core/settings_json.hpp"
#include "bv/json/tree.hpp"
#include "../record_test_support.hpp"

namespace {

using bv::core::test::read_error;

using bv::core::WindSettings;
using bv::json::from_text;
using bv::json::from_tree;
using bv::json::to_compact;
using bv::json::to_pretty;
using bv::json::to_tree;

// The default settings as a generic tree, to be changed by a test and printed as text.
nlohmann::json default_tree() { return to_tree(WindSettings::defaults()); }

// Compares whole records after three different trips. The two text trips go through the parser,
// while the tree trip hands the reader an already built value, so a mismatch in just one of them
// shows which path to look at.
TEST(WindSettingsJson, DefaultsRoundTripThroughEveryWriter) {
  const WindSettings d = WindSettings::defaults();
  EXPECT_EQ(from_text<WindSettings>(to_compact(d)), d);
  EXPECT_EQ(from_text<WindSettings>(to_pretty(d)), d);
  EXPECT_EQ(from_tree<WindSettings>(to_tree(d)), d);
  auto back = from_text<WindSettings>(to_compact(d));
  ASSERT_TRUE(back);
  // std::get throws when the variant holds another alternative, so this also proves that the tag
  // "mode":"curve" came back as a CurveMap.
  EXPECT_EQ(std::get<bv::core::CurveMap>(back->speedMap).points.size(), 7u);
}

// Pins the exact bytes: keys stand in member order, not sorted, and the number style follows the
// member's type. Float members keep a decimal point even when whole (riseMs is 150.0), while
// integer members have none (boostOutput is 45.0 but its durationMs is 250). Changing a default, a
// member's type or the member order breaks this string.
TEST(WindSettingsJson, CompactFormOfTheDefaults) {
  EXPECT_EQ(
      to_compact(WindSettings::defaults()),
      R"({"enabled":true,"speedMap":{"mode":"curve","config":{"points":[)"
      R"({"speedKmh":0.0,"output":0.0},{"speedKmh":30.0,"output":8.0},{"speedKmh":60.0,"output":20.0},)"
      R"({"speedKmh":100.0,"output":40.0},{"speedKmh":150.0,"output":60.0},)"
      R"({"speedKmh":200.0,"output":80.0},{"speedKmh":250.0,"output":100.0}],"interpolation":"linear"}},)"
      R"("limits":{"linked":true,"left":{"minOutput":0.0,"maxOutput":100.0},)"
      R"("right":{"minOutput":0.0,"maxOutput":100.0}},)"
      R"("deadzone":{"startSpeedKmh":10.0,"idleWindEnabled":false,"idleOutput":0.0},)"
      R"("startupBoost":{"enabled":true,"boostOutput":45.0,"durationMs":250},)"
      R"("smoothing":{"preset":"medium","riseMs":150.0,"fallMs":350.0,"filterHz":6.0,)"
      R"("overshoot":0.0,"overshootMs":250.0,"updateRateHz":100.0},)"
      R"("directional":{"enabled":false,"source":"lateralG","strength":25.0,"referenceLatG":2.0,)"
      R"("steeringWeight":0.4,"invert":false},)"
      R"("effects":{"accelerationBoost":{"enabled":false,"strength":8.0,"durationMs":400,"threshold":0.45},)"
      R"("braking":{"enabled":false,"behaviour":"natural","strength":15.0,"referenceDecelG":1.5},)"
      R"("gearShiftPulse":{"enabled":false,"strength":5.0,"durationMs":120,"threshold":0.0},)"
      R"("drs":{"enabled":false,"strength":6.0,"durationMs":0,"threshold":0.0}},)"
      R"("masterScale":100.0,"telemetryTimeoutMs":500})");
}

TEST(WindSettingsJson, PrettyFormStartsWithTheFirstMemberOnItsOwnLine) {
  const std::string pretty = to_pretty(WindSettings::defaults());
  // The prefix is exactly 20 characters: brace and newline are 2, the indent 2, the quoted key 9,
  // colon and space 2, "true," 5. It therefore pins an indent of two spaces and a space after the
  // colon.
  EXPECT_EQ(pretty.substr(0, 20), "{\n  \"enabled\": true,");
  EXPECT_EQ(pretty.back(), '}');
}

// Puts one unknown key at the top level and one inside a nested record, with a string and an array
// as values, so the reader has to step over a whole value and not just a scalar.
TEST(WindSettingsJson, UnknownKeysAreSkippedAndNotWrittenAgain) {
  auto tree = default_tree();
  tree["comment"] = "kept nowhere";
  tree["limits"]["note"] = {1, 2, 3};
  // nlohmann::json keeps object keys sorted, so this text lists the members alphabetically.
  // Reading it also shows that the order of keys in an object does not matter.
  auto read = from_text<WindSettings>(tree.dump());
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, WindSettings::defaults());
  EXPECT_EQ(to_compact(*read).find("comment"), std::string::npos);
  EXPECT_EQ(to_compact(*read).find("note"), std::string::npos);
}

TEST(WindSettingsJson, MissingKeysAreRefusedWithoutDefaults) {
  EXPECT_EQ(read_error<WindSettings>("{}"), "missing field `enabled` at line 1 column 2");
  EXPECT_EQ(read_error<WindSettings>("{\n  \"x\": 1\n}"), "missing field `enabled` at line 3 column 1");
  // Removes one member at a time and leaves the other nine in place, so the error can name just
  // that key. A new member of WindSettings belongs in this list too.
  for (const char* key : {"enabled", "speedMap", "limits", "deadzone", "startupBoost", "smoothing",
                          "directional", "effects", "masterScale", "telemetryTimeoutMs"}) {
    auto tree = default_tree();
    tree.erase(key);
    auto r = from_text<WindSettings>(tree.dump());
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().message(), std::string("missing field `") + key + "`");
  }
  // Several missing: the first in member order is named, wherever the others stand.
  auto tree = default_tree();
  // The keys are erased in the reverse of their member order, yet the message names deadzone,
  // which is the earlier member of the two.
  tree.erase("telemetryTimeoutMs");
  tree.erase("deadzone");
  EXPECT_EQ(from_text<WindSettings>(tree.dump()).error().message(), "missing field `deadzone`");
}

// The misspelt key still carries a valid value, but it counts as unknown and is skipped, which
// leaves masterScale missing.
TEST(WindSettingsJson, KeysMatchExactlyCaseIncluded) {
  auto tree = default_tree();
  tree["MasterScale"] = tree["masterScale"];
  tree.erase("masterScale");
  EXPECT_EQ(from_text<WindSettings>(tree.dump()).error().message(), "missing field `masterScale`");
}

TEST(WindSettingsJson, DuplicateKeyInTextIsRefused) {
  const std::string text = to_compact(WindSettings::defaults());
  // The text is joined by hand because a tree cannot hold the same key twice. substr(1) drops the
  // original opening brace, so the new member is followed directly by the original "enabled".
  const std::string doubled = "{\"enabled\":false," + text.substr(1);
  auto r = from_text<WindSettings>(doubled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "duplicate field `enabled`");
  // The inserted part takes columns 1 to 17, so the second "enabled" with its quotes spans 18 to
  // 26. The position is the closing quote of the repeated key, before its value is looked at.
  EXPECT_EQ(r.error().text(), "duplicate field `enabled` at line 1 column 26");
}

// One member of WindSettings with the raw JSON to put in its place. The table also uses it for
// booleans, nulls, strings and whole records given as a scalar.
struct NumberCase {
  const char* key;
  const char* literal;
  const char* error;  // nullptr: read fine
};

// A u32 member refuses anything spelt with a fraction or an exponent, even when the value is
// whole: 5e2 is reported as the floating point 500.0. The bounds are tested on both sides, with
// 4294967295 as the largest value accepted and 4294967296 refused. A wrong kind of value gives
// "invalid type", while an integer out of range gives "invalid value".
TEST(WindSettingsJson, TimeoutTakesOnlyWholeNumbersInRange) {
  const NumberCase cases[] = {
      {"telemetryTimeoutMs", "500.0", "invalid type: floating point `500.0`, expected u32"},
      {"telemetryTimeoutMs", "5e2", "invalid type: floating point `500.0`, expected u32"},
      {"telemetryTimeoutMs", "-1", "invalid value: integer `-1`, expected u32"},
      {"telemetryTimeoutMs", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"telemetryTimeoutMs", "\"500\"", "invalid type: string \"500\", expected u32"},
      {"telemetryTimeoutMs", "4294967295", nullptr},
      {"masterScale", "null", "invalid type: null, expected f32"},
      {"masterScale", "true", "invalid type: boolean `true`, expected f32"},
      {"enabled", "1", "invalid type: integer `1`, expected a boolean"},
      {"limits", "\"linked\"", "invalid type: string \"linked\", expected struct OutputLimits"},
      {"deadzone", "7", "invalid type: integer `7`, expected struct Deadzone"},
      {"startupBoost", "false", "invalid type: boolean `false`, expected struct StartupBoost"},
      {"directional", "null", "invalid type: null, expected struct DirectionalWind"},
      {"smoothing", "\"medium\"", "invalid type: string \"medium\", expected struct SmoothingConfig"},
      {"effects", "0", "invalid type: integer `0`, expected struct EffectsConfig"},
  };
  for (const auto& c : cases) {
    auto tree = default_tree();
    // The default member has to go first, otherwise the text would hold the key twice and could
    // fail as a duplicate instead.
    tree.erase(c.key);
    std::string text = tree.dump();
    // Inserting into the text keeps the literal as it is spelt, which a tree would lose for 5e2.
    // Position 1 is just behind the opening brace, and the trailing comma is valid because nine
    // other members follow.
    text.insert(1, std::string("\"") + c.key + "\":" + c.literal + ",");
    auto r = from_text<WindSettings>(text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.key << " " << c.literal;
    } else {
      // ASSERT ends the test here, so error() is not asked of a result that holds a value.
      ASSERT_FALSE(r) << c.key << " " << c.literal;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(WindSettingsJson, TypeErrorsCarryTheirPosition) {
  EXPECT_EQ(read_error<WindSettings>("\"x\""),
            "invalid type: string \"x\", expected struct WindSettings at line 1 column 3");
  EXPECT_EQ(read_error<bv::core::OutputLimits>("{\"linked\": 1}"),
            "invalid type: integer `1`, expected a boolean at line 1 column 12");
  EXPECT_EQ(read_error<bv::core::StartupBoost>("{\"enabled\": true, \"boostOutput\": 45,\n"
                                               "\"durationMs\": 500.0}"),
            "invalid type: floating point `500.0`, expected u32 at line 2 column 19");
}

// Reading does not clamp or reject by meaning: 150, -20 and 250 come back as given. The values are
// whole, so the cast to int loses nothing and the comparison can be exact.
TEST(WindSettingsJson, NumbersAreStoredUnchanged) {
  for (float scale : {150.0F, -20.0F, 250.0F}) {
    auto tree = default_tree();
    tree["masterScale"] = static_cast<int>(scale);  // an integer where a float is expected
    auto r = from_text<WindSettings>(tree.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->masterScale, scale);
  }
}

TEST(WindSettingsJson, NumberBeyondFloatRangeReadsAsInfinityAndIsWrittenBackReadably) {
  std::string text = to_compact(WindSettings::defaults());
  const std::string from = "\"masterScale\":100.0";
  // 1e39 is a valid JSON number but lies above the largest float, about 3.4e38. The replacement
  // relies on the compact form having no space after the colon; if the pattern were not found,
  // replace would throw.
  text.replace(text.find(from), from.size(), "\"masterScale\":1e39");
  const std::string idle = "\"idleOutput\":0.0";
  text.replace(text.find(idle), idle.size(), "\"idleOutput\":-1e39");
  auto r = from_text<WindSettings>(text);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->masterScale, std::numeric_limits<float>::infinity());
  EXPECT_EQ(r->deadzone.idleOutput, -std::numeric_limits<float>::infinity());
  // Written again, it reads back as the same settings through every writer.
  EXPECT_EQ(from_text<WindSettings>(to_compact(*r)), *r);
  EXPECT_EQ(from_text<WindSettings>(to_pretty(*r)), *r);
  EXPECT_EQ(from_tree<WindSettings>(to_tree(*r)), *r);
}

TEST(WindSettingsJson, NotANumberIsWrittenSoThatTheDocumentReadsAgain) {
  WindSettings s = WindSettings::defaults();
  s.masterScale = std::numeric_limits<float>::quiet_NaN();
  auto back = from_text<WindSettings>(to_compact(s));
  ASSERT_TRUE(back) << back.error().text();
  // A NaN does not survive the trip but comes back as zero. NaN is unequal even to itself, so the
  // test looks at this one member instead of comparing the records.
  EXPECT_EQ(back->masterScale, 0.0F);
}

TEST(WindSettingsJson, ArrayFormReadsLikeTheObjectForm) {
  nlohmann::json tree = default_tree();
  nlohmann::json array = nlohmann::json::array();
  // Values in an array have no names, so their place alone decides the member. The keys are listed
  // in member order for that reason; iterating over the tree would give them alphabetically.
  for (const char* key : {"enabled", "speedMap", "limits", "deadzone", "startupBoost", "smoothing",
                          "directional", "effects", "masterScale", "telemetryTimeoutMs"}) {
    array.push_back(tree[key]);
  }
  EXPECT_EQ(from_text<WindSettings>(array.dump()), WindSettings::defaults());
  // Dropping the last value, telemetryTimeoutMs, leaves nine. The array form does not fill in a
  // default for it, and the error gives the number of values found.
  array.erase(array.size() - 1);
  auto r = from_text<WindSettings>(array.dump());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid length 9, expected struct WindSettings with 10 elements");
  EXPECT_EQ(read_error<WindSettings>("[]"),
            "invalid length 0, expected struct WindSettings with 10 elements at line 1 column 2");
}

TEST(WindSettingsJson, MemberRecordsInArrayFormNeedAllTheirValues) {
  struct Case {
    std::string error;
    std::string expected;
  };
  // Too few values are reported at the closing bracket, with the number found: "[true, [0, 100]]"
  // holds 2 and ends at column 16. Too many give a different error, at the first value beyond the
  // last member: in "[1, 2, 3]" that is the 3 at column 8. The reads run while the table is built,
  // since the record type differs from row to row.
  const Case cases[] = {
      {read_error<bv::core::OutputLimits>("[true, [0, 100]]"),
       "invalid length 2, expected struct OutputLimits with 3 elements at line 1 column 16"},
      {read_error<bv::core::ChannelLimits>("[5]"),
       "invalid length 1, expected struct ChannelLimits with 2 elements at line 1 column 3"},
      {read_error<bv::core::Deadzone>("[10, false]"),
       "invalid length 2, expected struct Deadzone with 3 elements at line 1 column 11"},
      {read_error<bv::core::StartupBoost>("[true, 45]"),
       "invalid length 2, expected struct StartupBoost with 3 elements at line 1 column 10"},
      {read_error<bv::core::DirectionalWind>("[false, \"lateralG\", 25, 2, 0.4]"),
       "invalid length 5, expected struct DirectionalWind with 6 elements at line 1 column 31"},
      {read_error<bv::core::ChannelLimits>("[1, 2, 3]"), "trailing characters at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
  // Array form may be nested: both channel limits are arrays inside the outer array, each as
  // minimum then maximum.
  EXPECT_EQ(from_text<bv::core::OutputLimits>("[false, [10, 90], [50, 60]]"),
            (bv::core::OutputLimits{false, {10, 90}, {50, 60}}));
}

TEST(DirectionalWindJson, ReadsItsSixKeysExactly) {
  using bv::core::DirectionalSource;
  using bv::core::DirectionalWind;
  // The extra key "x" is skipped, and the whole numbers 35, 25 and 2 in these two reads are
  // accepted for float members.
  EXPECT_EQ(from_text<DirectionalWind>(R"({"enabled":true,"source":"blended","strength":35,)"
                                       R"("referenceLatG":1.8,"steeringWeight":0.45,"invert":true,"x":0})"),
            (DirectionalWind{true, DirectionalSource::blended, 35, 1.8F, 0.45F, true}));
  EXPECT_EQ(from_text<DirectionalWind>(R"([false,"steering",25,2,0.4,false])"),
            (DirectionalWind{false, DirectionalSource::steering, 25, 2, 0.4F, false}));
  // Variant names are matched with their case. Column 34 is the closing quote of "Blended", whose
  // opening quote stands at column 26.
  EXPECT_EQ(read_error<DirectionalWind>(R"({"enabled":true,"source":"Blended","strength":35,)"
                                        R"("referenceLatG":1.8,"steeringWeight":0.45,"invert":true})"),
            "unknown variant `Blended`, expected one of `steering`, `lateralG`, `blended` at line 1 "
            "column 34");
  // An enum may also be written as an object with the variant as its one key and null as its
  // value.
  EXPECT_EQ(from_text<DirectionalWind>(R"({"enabled":true,"source":{"lateralG":null},"strength":35,)"
                                       R"("referenceLatG":1.8,"steeringWeight":0.45,"invert":true})")
                ->source,
            DirectionalSource::lateralG);
  EXPECT_EQ(from_text<DirectionalWind>(R"({"enabled":true,"source":"blended","strength":35,)"
                                       R"("referenceLatG":1.8,"steeringWeight":0.45})")
                .error()
                .message(),
            "missing field `invert`");
}

}  // namespace
