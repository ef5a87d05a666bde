// JSON forms of the speed map, its curve points, speed steps and interpolation.

#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bv/core/speed_map.hpp"
#include "bv/core/speed_map_json.hpp"
#include "bv/json/tree.hpp"
#include "../record_test_support.hpp"

namespace {

using bv::core::test::read_error;

using bv::core::CurveInterpolation;
using bv::core::CurveMap;
using bv::core::CurvePoint;
using bv::core::LinearMap;
using bv::core::SpeedMap;
using bv::core::SpeedStep;
using bv::core::StepMap;
using bv::json::from_text;
using bv::json::from_tree;
using bv::json::to_compact;
using bv::json::to_pretty;
using bv::json::to_tree;

// Mode is written before config, and lists keep their stored order. The curve here runs from 100
// down to 0 km/h and must not be sorted on the way out.
TEST(SpeedMapJson, WritesModeThenConfigWithListsInStoredOrder) {
  EXPECT_EQ(to_compact(SpeedMap{LinearMap{200}}), R"({"mode":"linear","config":{"maxSpeedKmh":200.0}})");
  EXPECT_EQ(to_compact(SpeedMap{CurveMap{{{100, 40}, {30, 8}, {0, 0}}, CurveInterpolation::MonotoneCubic}}),
            R"({"mode":"curve","config":{"points":[{"speedKmh":100.0,"output":40.0},)"
            R"({"speedKmh":30.0,"output":8.0},{"speedKmh":0.0,"output":0.0}],"interpolation":"monotoneCubic"}})");
  EXPECT_EQ(to_compact(SpeedMap{StepMap{{{20, 15}}, 2.5F}}),
            R"({"mode":"step","config":{"steps":[{"fromSpeedKmh":20.0,"output":15.0}],"hysteresisKmh":2.5}})");
  // A value tree prints its keys alphabetically.
  EXPECT_EQ(to_tree(SpeedMap{StepMap{{{20, 15}}, 2}}).dump(),
            R"({"config":{"hysteresisKmh":2.0,"steps":[{"fromSpeedKmh":20.0,"output":15.0}]},"mode":"step"})");
}

// Reading back must neither sort, merge nor clamp. The maps include a negative maximum speed, two
// points at the same speed of 80, an output of 120, an empty list and descending steps.
TEST(SpeedMapJson, EveryVariantRoundTrips) {
  // Infinities must survive as well. They cannot be written as null the way a NaN master scale is,
  // since a null is refused where these fields expect a number.
  const float inf = std::numeric_limits<float>::infinity();
  const SpeedMap maps[] = {
      LinearMap{-3},
      CurveMap{{{-20, 10}, {-5, 30}, {80, 40}, {80, 55}, {1e-7F, 120}}, CurveInterpolation::Linear},
      CurveMap{{}, CurveInterpolation::MonotoneCubic},
      StepMap{{{120, 60}, {0, 10}, {inf, -inf}}, -1},
  };
  for (const SpeedMap& m : maps) {
    EXPECT_EQ(from_text<SpeedMap>(to_compact(m)), m);
    EXPECT_EQ(from_text<SpeedMap>(to_pretty(m)), m);
    EXPECT_EQ(from_tree<SpeedMap>(to_tree(m)), m);
  }
}

// Config may arrive before mode, so the reader cannot rely on knowing the variant when it meets
// the config. Unknown keys are skipped at both levels, and the "mode" nested inside "y" must not
// be mistaken for the real one. The variant name may also be a map with one key and null, and the
// whole map may be a pair in an array.
TEST(SpeedMapJson, ReaderAcceptsEveryAllowedForm) {
  struct Case {
    const char* text;
    SpeedMap expected;
  };
  const Case cases[] = {
      {R"({"config":{"maxSpeedKmh":180},"mode":"linear"})", LinearMap{180}},
      {R"({"x":1,"mode":"linear","y":[1,{"mode":"step"}],"config":{"maxSpeedKmh":180,"z":null},"w":2})",
       LinearMap{180}},
      {R"(["step",{"steps":[],"hysteresisKmh":3}])", StepMap{{}, 3}},
      {R"({"mode":{"curve":null},"config":{"points":[[30,8]],"interpolation":"linear"}})",
       CurveMap{{{30, 8}}, CurveInterpolation::Linear}},
      {R"({"mode":"curve","config":{"interpolation":{"monotoneCubic":null},"points":[]}})",
       CurveMap{{}, CurveInterpolation::MonotoneCubic}},
      {R"({"mode":"step","config":{"steps":[{"output":35,"fromSpeedKmh":60,"note":"x"}],"hysteresisKmh":2}})",
       StepMap{{{60, 35}}, 2}},
  };
  for (const auto& c : cases) {
    auto r = from_text<SpeedMap>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // A parsed value tree has already reduced a repeated key to its last occurrence.
  EXPECT_EQ(from_tree<SpeedMap>(nlohmann::json::parse(R"({"mode":"linear","config":{"maxSpeedKmh":90}})")),
            SpeedMap{LinearMap{90}});
}

// Compares message(), which leaves out the line and column, so the table stays independent of
// where in the text each failure is noticed.
TEST(SpeedMapJson, ReaderRefusalsNameWhatWasExpected) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Names are case-sensitive, so "Linear" is unknown. The config must be an object: [200] is
  // refused, although a curve point inside it may be a plain pair. Nothing in a config is
  // optional, so a step map without hysteresis fails instead of falling back to a default. Numbers
  // are not converted from strings, booleans or null.
  const Case cases[] = {
      {R"({"mode":"Linear","config":{"maxSpeedKmh":1}})",
       "unknown variant `Linear`, expected one of `linear`, `curve`, `step`"},
      {R"({"config":{"maxSpeedKmh":1}})", "missing field `mode`"},
      {R"({"mode":"linear"})", "missing field `config`"},
      {R"({"mode":"linear","mode":"linear","config":{"maxSpeedKmh":1}})", "duplicate field `mode`"},
      {R"({"mode":"linear","config":{"maxSpeedKmh":1},"config":{}})", "duplicate field `config`"},
      {R"({"mode":"step","config":{"steps":[]}})", "missing field `hysteresisKmh`"},
      {R"({"mode":"curve","config":{"interpolation":"linear"}})", "missing field `points`"},
      {R"({"mode":"linear","config":[200]})", "invalid type: sequence, expected struct variant SpeedMap::Linear"},
      {R"({"mode":"curve","config":5})", "invalid type: integer `5`, expected struct variant SpeedMap::Curve"},
      {R"({"mode":"step","config":null})", "invalid type: null, expected struct variant SpeedMap::Step"},
      {R"({"mode":"linear","config":{"maxSpeedKmh":null}})", "invalid type: null, expected f32"},
      {R"({"mode":"linear","config":{"maxSpeedKmh":"100"}})", "invalid type: string \"100\", expected f32"},
      {R"({"mode":"step","config":{"steps":[],"hysteresisKmh":true}})",
       "invalid type: boolean `true`, expected f32"},
      {R"(42)", "invalid type: integer `42`, expected adjacently tagged enum SpeedMap"},
      {R"(["linear"])", "invalid length 1, expected adjacently tagged enum SpeedMap"},
      {R"([{"linear":null},{"maxSpeedKmh":1}])", "invalid type: map, expected variant identifier"},
      {R"({"mode":{"linear":1},"config":{"maxSpeedKmh":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"mode":"curve","config":{"points":[],"interpolation":"MonotoneCubic"}})",
       "unknown variant `MonotoneCubic`, expected one of `linear`, `monotoneCubic`"},
      {R"({"mode":"curve","config":{"points":[[30]],"interpolation":"linear"}})",
       "invalid length 1, expected struct CurvePoint with 2 elements"},
      {R"({"mode":"curve","config":{"points":{},"interpolation":"linear"}})",
       "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = from_text<SpeedMap>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  // The array form takes exactly two elements. Only the refusal is checked here, not its wording.
  EXPECT_FALSE(from_text<SpeedMap>(R"(["linear",{"maxSpeedKmh":1},3])"));
}

TEST(SpeedMapJson, FullMessagesCarryTheirPosition) {
  EXPECT_EQ(read_error<SpeedMap>("{\"mode\": \"Linear\",\n \"config\": {}}"),
            "unknown variant `Linear`, expected one of `linear`, `curve`, `step` at line 1 column 17");
  // Column 40 is the brace that closes config, not the outer one at 41: the missing field belongs
  // to the inner object.
  EXPECT_EQ(read_error<SpeedMap>("{\"mode\": \"step\", \"config\": {\"steps\": []}}"),
            "missing field `hysteresisKmh` at line 1 column 40");
}

TEST(CurvePointJson, ReadsObjectsAndPairs) {
  EXPECT_EQ(from_text<CurvePoint>(R"({"speedKmh":30,"output":8,"note":"x"})"), (CurvePoint{30, 8}));
  EXPECT_EQ(from_text<CurvePoint>("[30, 8]"), (CurvePoint{30, 8}));
  EXPECT_EQ(from_text<SpeedStep>(R"({"fromSpeedKmh":60,"output":35})"), (SpeedStep{60, 35}));
  // Both numbers fit a double but lie beyond the largest float, about 3.4e38. They become
  // infinities of the matching sign instead of an error.
  EXPECT_EQ(from_text<CurvePoint>(R"({"speedKmh":-1e39,"output":1e39})"),
            (CurvePoint{-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()}));
  EXPECT_EQ(read_error<CurvePoint>(R"({"speedKmh":30})"), "missing field `output` at line 1 column 15");
  EXPECT_EQ(read_error<SpeedStep>(R"({"output":30})"), "missing field `fromSpeedKmh` at line 1 column 13");
  // Column 9 is the third element. Once two values have been read, anything further counts as
  // trailing.
  EXPECT_EQ(read_error<CurvePoint>("[30, 8, 1]"), "trailing characters at line 1 column 9");
  // "SpeedKmh" differs in case from the real key, so it is skipped as unknown rather than reported
  // as a duplicate. The read gets past it and fails on the null output.
  EXPECT_EQ(read_error<CurvePoint>(R"({"speedKmh":30,"SpeedKmh":1,"output":null})"),
            "invalid type: null, expected f32 at line 1 column 41");
  // Column 12 is the colon, just before the bracket: the wrong type is recognised from the next
  // character without consuming it. A scalar such as null is reported at its last character
  // instead.
  EXPECT_EQ(read_error<CurvePoint>(R"({"speedKmh":[30],"output":8})"),
            "invalid type: sequence, expected f32 at line 1 column 12");
  EXPECT_EQ(to_tree(CurvePoint{30, 8}).dump(), R"({"output":8.0,"speedKmh":30.0})");
}

// The names match exactly, including the lower-case first letter, and may be given as a string or
// as a map with one key and null. Neither a number standing for the position nor a bare null is
// accepted.
TEST(CurveInterpolationJson, AcceptsExactlyTheTwoNames) {
  EXPECT_EQ(from_text<CurveInterpolation>("\"monotoneCubic\""), CurveInterpolation::MonotoneCubic);
  EXPECT_EQ(from_text<CurveInterpolation>("{\"linear\":null}"), CurveInterpolation::Linear);
  EXPECT_EQ(read_error<CurveInterpolation>("\"MonotoneCubic\""),
            "unknown variant `MonotoneCubic`, expected one of `linear`, `monotoneCubic` at line 1 column 15");
  EXPECT_FALSE(from_text<CurveInterpolation>("1"));
  EXPECT_FALSE(from_text<CurveInterpolation>("null"));
  EXPECT_EQ(to_compact(CurveInterpolation::MonotoneCubic), "\"monotoneCubic\"");
}

}  // namespace
