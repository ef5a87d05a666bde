/*
 * Pins down the JSON form of the simulator inputs: the text written for defaults, what the reader
 * tolerates and what it refuses. One default text serves as the expected output and as the base
 * that the refusal cases alter.
 */
#include <gtest/gtest.h>

#include "bv/json/json.hpp"
#include "bv/telemetry/mock/simulator_inputs.hpp"
#include "bv/telemetry/mock/simulator_inputs_json.hpp"

namespace bv::telemetry::mock {
namespace {

constexpr std::string_view kDefaultJson =
    R"({"speedKmh":0.0,"rpm":0.0,"throttle":0.0,"brake":0.0,"steering":0.0,"latG":0.0,"longG":0.0,)"
    R"("gear":0,"drsActive":false,"session":"practice","location":"track","carModel":null,"track":null})";

TEST(SimulatorInputsJson, DefaultInputsWriteAllThirteenKeys) {
  EXPECT_EQ(json::to_compact(SimulatorInputs{}), kDefaultJson);
}

TEST(SimulatorInputsJson, RoundTripsAndIgnoresUnknownKeys) {
  SimulatorInputs in;
  in.speedKmh = 181.5F;
  in.rpm = 7200.0F;
  in.throttle = 0.8F;
  in.steering = -0.4F;
  in.latG = -1.25F;
  in.gear = -1;
  in.drsActive = true;
  in.session = core::SessionState::race;
  in.location = core::CarLocation::pitLane;
  in.carModel = "ferrari_296_gt3";
  in.track = "monza";
  std::string text = json::to_compact(in);
  // Position 1 is just after the opening brace. The unknown value is nested, so the reader has to
  // skip a whole object and not just one token.
  text.insert(1, R"("extra":{"nested":[1]},)");
  auto back = json::from_text<SimulatorInputs>(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, in);
}

// A left-out carModel or track reads the same as null; the other keys are not optional, as the
// first refusal below shows for rpm.
TEST(SimulatorInputsJson, MissingTextsAreAbsentAndIntegersReadAsFloats) {
  auto in = json::from_text<SimulatorInputs>(
      R"({"speedKmh":100,"rpm":5000,"throttle":1,"brake":0,"steering":0,"latG":0,"longG":0,)"
      R"("gear":3,"drsActive":false,"session":"hotlap","location":"offTrack"})");
  ASSERT_TRUE(in.has_value()) << in.error().text();
  EXPECT_EQ(in->speedKmh, 100.0F);
  EXPECT_FALSE(in->carModel.has_value());
  EXPECT_FALSE(in->track.has_value());
}

TEST(SimulatorInputsJson, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  std::string dup(kDefaultJson);
  // The default text already has a gear, so this makes a second one. Unknown keys are skipped, but
  // a repeated known key is an error.
  dup.insert(1, R"("gear":1,)");
  std::string big_gear(kDefaultJson);
  // 8 is the length of the text being replaced, quotes included. 128 is one above the largest
  // 8-bit signed value.
  big_gear.replace(big_gear.find(R"("gear":0)"), 8, R"("gear":128)");
  const Case cases[] = {
      {R"({"speedKmh": 100})", "missing field `rpm` at line 1 column 17"},
      {dup, "duplicate field `gear`"},
      {big_gear, "invalid value: integer `128`, expected i8"},
  };
  for (const Case& c : cases) {
    auto r = json::from_text<SimulatorInputs>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // Only the start is compared, so a message may go on after the expected text. In the first
    // case column 17 is the closing brace, where the missing field is noticed.
    EXPECT_EQ(r.error().text().substr(0, c.message.size()), c.message);
  }
}

TEST(SimulatorInputsJson, ArrayOfExactlyThirteenValues) {
  auto in = json::from_text<SimulatorInputs>(
      R"([10,2000,0.5,0.1,0.2,0.3,0.4,2,true,"race","garage","car","track"])");
  ASSERT_TRUE(in.has_value()) << in.error().text();
  EXPECT_EQ(in->gear, 2);
  EXPECT_EQ(in->location, core::CarLocation::garage);
  EXPECT_EQ(in->track, "track");
  // Twelve values fail although only the optional track is left out: by position nothing may be
  // omitted, and a fourteenth value is refused too.
  EXPECT_FALSE(json::from_text<SimulatorInputs>(R"([10,2000,0.5,0.1,0.2,0.3,0.4,2,true,"race","garage","car"])"));
  EXPECT_FALSE(json::from_text<SimulatorInputs>(
      R"([10,2000,0.5,0.1,0.2,0.3,0.4,2,true,"race","garage","car","track",1])"));
}

}  // namespace
}  // namespace bv::telemetry::mock
