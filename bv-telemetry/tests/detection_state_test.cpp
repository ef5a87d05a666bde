/*
 * Pins down the JSON form of the detection state from both sides. The writer tests fix the exact
 * compact text, the reader tests list the accepted forms and the refusals with their messages, and
 * a round trip ties the two together. The tables run in one loop per test and print the input text
 * on failure.
 */
#include <gtest/gtest.h>

#include "bv/json/json.hpp"
#include "bv/telemetry/detection_state.hpp"
#include "bv/telemetry/detection_state_json.hpp"

namespace bv::telemetry {
namespace {

// Shared by the writer, reader and round-trip tests, so they all speak of the same game.
const DetectionState kConnected = detection::Connected{{"simulator", "Telemetry Simulator"}};

// Compares whole strings, so member order counts, and states without a game must have no "detail"
// at all.
TEST(DetectionStateJson, Writer) {
  EXPECT_EQ(json::to_compact(DetectionState{detection::WaitingForSimulator{}}),
            R"({"state":"waitingForSimulator"})");
  EXPECT_EQ(json::to_compact(DetectionState{detection::Idle{}}), R"({"state":"idle"})");
  EXPECT_EQ(json::to_compact(kConnected),
            R"({"state":"connected","detail":{"gameId":"simulator","gameName":"Telemetry Simulator"}})");
  EXPECT_EQ(json::to_compact(DetectionState{detection::GameDetected{{"acc", "ACC"}}}),
            R"({"state":"gameDetected","detail":{"gameId":"acc","gameName":"ACC"}})");
}

TEST(DetectionStateJson, LenientReaderAcceptsEveryForm) {
  struct Case {
    const char* text;
    DetectionState expected;
  };
  // The rows vary one thing at a time: members out of order with unknown keys, the game as an
  // array in field order, and the outer array with a name or a position. In
  // [2,["simulator","Telemetry Simulator"]] the 2 selects connected.
  const Case cases[] = {
      {R"({"state":"connected","detail":{"gameId":"simulator","gameName":"Telemetry Simulator"}})", kConnected},
      {R"({"detail":{"gameName":"Telemetry Simulator","x":1,"gameId":"simulator"},"other":2,"state":"connected"})",
       kConnected},
      {R"({"state":"connected","detail":["simulator","Telemetry Simulator"]})", kConnected},
      {R"(["connected",{"gameId":"simulator","gameName":"Telemetry Simulator"}])", kConnected},
      {R"([2,["simulator","Telemetry Simulator"]])", kConnected},
      {R"([0,null])", detection::WaitingForSimulator{}},
      {R"([3,null])", detection::Idle{}},
      {R"({"state":"idle","detail":null})", detection::Idle{}},
      {R"({"state":"waitingForSimulator"})", detection::WaitingForSimulator{}},
      {R"([1,["acc","ACC"]])", detection::GameDetected{{"acc", "ACC"}}},
  };
  for (const Case& c : cases) {
    auto r = json::from_text<DetectionState>(c.text);
    // Stops the test on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(DetectionStateJson, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Columns count from 1. A missing field is reported at the closing brace of its object:
  // {"state":"connected"} has 21 characters, hence column 21. A duplicate is reported at the
  // closing quote of the second key, column 23 in the third row. "Connected" is refused because
  // names are case-sensitive.
  const Case cases[] = {
      {R"({"state":"connected"})", "missing field `detail` at line 1 column 21"},
      {R"({"detail":null})", "missing field `state` at line 1 column 15"},
      {R"({"state":"idle","state":"idle"})", "duplicate field `state` at line 1 column 23"},
      {R"({"state":"idle","detail":null,"detail":null})", "duplicate field `detail` at line 1 column 38"},
      {R"({"state":"connected","detail":{"gameId":"simulator"}})", "missing field `gameName` at line 1 column 52"},
      {R"({"state":"Connected"})",
       "unknown variant `Connected`, expected one of `waitingForSimulator`, `gameDetected`, `connected`, "
       "`idle` at line 1 column 20"},
      {R"([4,null])", "invalid value: integer `4`, expected variant index 0 <= i < 4 at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto r = json::from_text<DetectionState>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.message) << c.text;
  }
  // These three check only that reading fails, not the wording: data on a state that takes none,
  // an array without its second element, and a bare string.
  EXPECT_FALSE(json::from_text<DetectionState>(R"({"state":"idle","detail":{"gameId":"a","gameName":"b"}})"));
  EXPECT_FALSE(json::from_text<DetectionState>(R"(["connected"])"));
  EXPECT_FALSE(json::from_text<DetectionState>(R"("connected")"));
}

// Covers all four states, with and without a game, so a tag order that differed between reader and
// writer would show up here.
TEST(DetectionStateJson, RoundTrips) {
  for (const DetectionState& s :
       {DetectionState{detection::WaitingForSimulator{}}, DetectionState{detection::GameDetected{{"lmu", "Le Mans Ultimate"}}},
        kConnected, DetectionState{detection::Idle{}}}) {
    auto back = json::from_text<DetectionState>(json::to_compact(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
}

}  // namespace
}  // namespace bv::telemetry
