/*
 * Checks the JSON form of telemetry frames and their parts, and the rule that decides whether a
 * frame counts as live driving. Most frame tests start from one of two fixtures: a fully filled
 * frame that is written and read back, or the exact text of the default frame, in which a single
 * member is replaced before reading. Between them they fix which members may be absent, how
 * numbers outside a type's range behave and which errors are reported. Because the text fixture is
 * edited by substring, a change to the writer's spelling or to a default affects the reading tests
 * as well.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "bv/core/telemetry.hpp"
#include "bv/core/telemetry_json.hpp"
#include "bv/json/json.hpp"

namespace bv::core {
namespace {

// Serves both as the expected output and as the template for tests that replace one member. Those
// search for snippets such as "gear":0 and change the first match, so spelling and spacing must
// stay exactly as the compact writer gives them.
constexpr std::string_view kDefaultFrameJson =
    R"({"timestampMs":0,"packetId":0,"speedKmh":0.0,"rpm":0.0,"maxRpm":0.0,"gear":0,)"
    R"("throttle":0.0,"brake":0.0,"clutch":0.0,"steering":0.0,"latG":0.0,"longG":0.0,)"
    R"("vertG":null,"session":"off","location":"unknown","engineRunning":null,"ignition":null,)"
    R"("drsActive":null,"drsAvailable":null,)"
    R"("identity":{"carModel":null,"carClass":null,"track":null,"trackConfig":null},)"
    R"("environment":{"rain":null,"ambientTempC":null,"trackTempC":null}})";

// Every optional is set, so a member lost on the way shows up in the comparison. Neighbouring
// flags alternate between true and false, which reveals two of them being swapped.
TelemetryFrame full_frame() {
  TelemetryFrame f;
  f.timestampMs = 123456789012ULL;
  // The largest 64-bit unsigned value. A double holds whole numbers exactly only up to 2^53, so a
  // reader or writer that went through floating point would change it.
  f.packetId = 18446744073709551615ULL;
  f.speedKmh = 212.5F;
  f.rpm = 7999.9F;
  f.maxRpm = 9000.0F;
  f.gear = -1;
  f.throttle = 0.25F;
  f.brake = 1.0F;
  f.clutch = 0.1F;
  f.steering = -0.33F;
  f.latG = 1.7F;
  f.longG = -2.4F;
  f.vertG = 0.98F;
  f.session = SessionState::qualifying;
  f.location = CarLocation::pitLane;
  f.engineRunning = true;
  f.ignition = false;
  f.drsActive = true;
  f.drsAvailable = false;
  f.identity = {"porsche_992_gt3_r", "GT3", "spa", "gp"};
  f.environment = {0.4F, 18.5F, 27.25F};
  return f;
}

// An optional without a value is written as null and not left out, so the set of keys stays the
// same for every frame.
TEST(TelemetryFrameJson, DefaultFrameWritesEveryKeyWithNullsForAbsentMembers) {
  EXPECT_EQ(json::to_compact(default_frame()), kDefaultFrameJson);
}

TEST(TelemetryFrameJson, FullFrameRoundTripsThroughText) {
  const TelemetryFrame f = full_frame();
  const std::string text = json::to_compact(f);
  // Comparing the records alone would not notice a name changed in both reader and writer, so the
  // spelling of the enums and the sign of the gear are checked in the text as well.
  EXPECT_NE(text.find(R"("session":"qualifying","location":"pitLane")"), std::string::npos);
  EXPECT_NE(text.find(R"("gear":-1,)"), std::string::npos);
  auto back = json::from_text<TelemetryFrame>(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, f);
}

TEST(TelemetryFrameJson, AbsentVertGWritesNullAndReadsBackAbsent) {
  TelemetryFrame f = full_frame();
  f.vertG.reset();
  const std::string text = json::to_compact(f);
  EXPECT_NE(text.find(R"("vertG":null)"), std::string::npos);
  auto back = json::from_text<TelemetryFrame>(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_FALSE(back->vertG.has_value());
}

// Leaves out vertG and the four optional flags altogether. The records identity and environment
// may be empty, but their keys have to be there: the refusal cases below show that a missing
// identity fails.
TEST(TelemetryFrameJson, OptionalMembersMayBeMissing) {
  const std::string text =
      R"({"timestampMs":5,"packetId":6,"speedKmh":120,"rpm":1,"maxRpm":2,"gear":3,"throttle":0,)"
      R"("brake":0,"clutch":0,"steering":0,"latG":0,"longG":0,"session":"race",)"
      R"("location":"track","identity":{},"environment":{},"somethingElse":[1,2]})";
  auto f = json::from_text<TelemetryFrame>(text);
  ASSERT_TRUE(f.has_value()) << f.error().text();
  EXPECT_EQ(f->speedKmh, 120.0F);  // an integer reads as a float
  EXPECT_EQ(f->gear, 3);
  EXPECT_FALSE(f->vertG || f->engineRunning || f->ignition || f->drsActive || f->drsAvailable);
  EXPECT_EQ(f->identity, SessionIdentity{});
  EXPECT_EQ(f->environment, Environment{});
}

// Values are taken by position, and identity and environment count as one value each, as nested
// arrays. Whole numbers such as 9000 and 1 stand for float members here.
TEST(TelemetryFrameJson, ReadsTheArrayFormOfExactly21Values) {
  const TelemetryFrame f = full_frame();
  const std::string text =
      R"([123456789012,18446744073709551615,212.5,7999.9,9000,-1,0.25,1,0.1,-0.33,1.7,-2.4,0.98,)"
      R"("qualifying","pitLane",true,false,true,false,["porsche_992_gt3_r","GT3","spa","gp"],)"
      R"([0.4,18.5,27.25]])";
  auto back = json::from_text<TelemetryFrame>(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, f);

  // Cuts the text before the last nested array, the environment, and closes it again, which leaves
  // 20 values. The next case takes off the final bracket and appends a 21st neighbour, giving 22.
  // Neither is padded or trimmed by the reader.
  const std::string twenty = text.substr(0, text.rfind(",[0.4")) + "]";
  EXPECT_FALSE(json::from_text<TelemetryFrame>(twenty).has_value());
  const std::string twenty_two = text.substr(0, text.size() - 1) + ",1]";
  EXPECT_FALSE(json::from_text<TelemetryFrame>(twenty_two).has_value());
}

// Each case replaces one member of the default frame's text and expects the read to fail.
struct Refusal {
  // Becomes the last part of the generated test name, so it must be unique in the list and hold
  // only letters, digits or underscores.
  const char* name;
  // Must occur in the default frame's text; the first occurrence is the one replaced.
  std::string from;
  // An empty string removes the member instead of changing it.
  std::string to;
  std::string message;
};

class TelemetryFrameRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(TelemetryFrameRefusal, RejectsTheWholeFrame) {
  const Refusal& c = GetParam();
  std::string text(kDefaultFrameJson);
  const auto at = text.find(c.from);
  // Without this check a snippet that no longer matches would make replace throw, instead of
  // naming the stale snippet.
  ASSERT_NE(at, std::string::npos) << c.from;
  text.replace(at, c.from.size(), c.to);
  auto r = json::from_text<TelemetryFrame>(text);
  ASSERT_FALSE(r.has_value()) << text;
  EXPECT_EQ(r.error().message(), c.message);
  EXPECT_TRUE(r.error().position().has_value());
}

// The ranges are tested from outside: gear is an i8 with the limits -128 and 127, so 200 and -129
// both fail. The snippet for the missing identity begins with its comma, so the remaining text is
// still valid JSON and the failure comes from the absent key, not from the syntax.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelemetryFrameRefusal,
    ::testing::Values(
        Refusal{"NegativePacketId", R"("packetId":0)", R"("packetId":-1)",
                "invalid value: integer `-1`, expected u64"},
        Refusal{"GearAboveRange", R"("gear":0)", R"("gear":200)",
                "invalid value: integer `200`, expected i8"},
        Refusal{"GearBelowRange", R"("gear":0)", R"("gear":-129)",
                "invalid value: integer `-129`, expected i8"},
        Refusal{"FractionalTimestamp", R"("timestampMs":0)", R"("timestampMs":1.5)",
                "invalid type: floating point `1.5`, expected u64"},
        Refusal{"NullSpeed", R"("speedKmh":0.0)", R"("speedKmh":null)",
                "invalid type: null, expected f32"},
        Refusal{"MissingIdentity",
                R"(,"identity":{"carModel":null,"carClass":null,"track":null,"trackConfig":null})",
                "", "missing field `identity`"},
        Refusal{"UnknownSession", R"("session":"off")", R"("session":"Race")",
                "unknown variant `Race`, expected one of `off`, `loading`, `practice`, "
                "`qualifying`, `race`, `hotlap`, `replay`, `paused`, `finished`"},
        Refusal{"NumericLocation", R"("location":"unknown")", R"("location":3)",
                "expected value"},
        Refusal{"DuplicateKey", R"("rpm":0.0)", R"("rpm":0.0,"rpm":1.0)", "duplicate field `rpm`"},
        Refusal{"DuplicateIdentityKey", R"("carModel":null)", R"("carModel":null,"carModel":"x")",
                "duplicate field `carModel`"},
        Refusal{"WrongIdentityType", R"("carModel":null)", R"("carModel":5)",
                "invalid type: integer `5`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TelemetryFrameJson, NullEnumIsRejected) {
  std::string text(kDefaultFrameJson);
  // 15 is the length of "session":"off" with its quotes: 9 for the key, 1 for the colon, 5 for the
  // value. Null stands for absence in optional members, but an enum member that is not optional
  // refuses it.
  text.replace(text.find(R"("session":"off")"), 15, R"("session":null)");
  EXPECT_FALSE(json::from_text<TelemetryFrame>(text).has_value());
}

// Both spellings are read, but the writer uses the bare string. The object form needs exactly one
// key with null as its value, so a 1 in its place or a second key is refused, and names are
// matched with their case.
TEST(SessionEnumsJson, ReadFromTheBareStringOrASingleKeyObjectWithNull) {
  auto a = json::from_text<SessionState>(R"("hotlap")");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, SessionState::hotlap);
  auto b = json::from_text<CarLocation>(R"({"offTrack":null})");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, CarLocation::offTrack);
  EXPECT_FALSE(json::from_text<CarLocation>(R"({"offTrack":1})").has_value());
  EXPECT_FALSE(json::from_text<CarLocation>(R"({"track":null,"garage":null})").has_value());
  EXPECT_FALSE(json::from_text<CarLocation>(R"("PitLane")").has_value());
  EXPECT_EQ(json::to_compact(CarLocation::pitLane), R"("pitLane")");
  EXPECT_EQ(json::to_compact(SessionState::finished), R"("finished")");
}

// A null keeps the place of an absent member. The last value may not be left off although it is
// optional, unlike a key in the object form.
TEST(SessionIdentityJson, ArrayFormNeedsExactlyFourValues) {
  auto id = json::from_text<SessionIdentity>(R"(["car",null,"track",null])");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, (SessionIdentity{"car", std::nullopt, "track", std::nullopt}));
  EXPECT_FALSE(json::from_text<SessionIdentity>(R"(["car",null,"track"])").has_value());
  EXPECT_FALSE(json::from_text<SessionIdentity>(R"(["car",null,"track",null,null])").has_value());
}

// An optional float that holds NaN or infinity is written like an absent one, so after reading it
// again the two cannot be told apart.
TEST(EnvironmentJson, NonFiniteOptionalsWriteNullAndArrayFormHasThreeValues) {
  Environment e{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 30.0F};
  EXPECT_EQ(json::to_compact(e), R"({"rain":null,"ambientTempC":null,"trackTempC":30.0})");
  auto back = json::from_text<Environment>(R"([0.5,null,-3])");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (Environment{0.5F, std::nullopt, -3.0F}));
  EXPECT_FALSE(json::from_text<Environment>(R"([0.5,null])").has_value());
}

// A required float has no null to fall back on. The infinities keep their sign, NaN turns into 0,
// and the optional vertG with NaN comes back absent, so the members are checked one by one instead
// of comparing frames.
TEST(TelemetryFrameJson, NonFiniteRequiredFloatsStillReadBack) {
  TelemetryFrame f = full_frame();
  f.latG = std::numeric_limits<float>::infinity();
  f.longG = -std::numeric_limits<float>::infinity();
  f.rpm = std::numeric_limits<float>::quiet_NaN();
  f.vertG = std::numeric_limits<float>::quiet_NaN();
  auto back = json::from_text<TelemetryFrame>(json::to_compact(f));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_TRUE(std::isinf(back->latG) && back->latG > 0);
  EXPECT_TRUE(std::isinf(back->longG) && back->longG < 0);
  EXPECT_EQ(back->rpm, 0.0F);
  EXPECT_FALSE(back->vertG.has_value());
}

TEST(TelemetryFrameJson, NumberBeyondFloatRangeReadsAsInfinity) {
  std::string text(kDefaultFrameJson);
  // 10 is the length of "latG":0.0. The value 1e300 fits a double but not a float, so it becomes
  // infinity when narrowed and the frame is still accepted.
  text.replace(text.find(R"("latG":0.0)"), 10, R"("latG":1e300)");
  auto f = json::from_text<TelemetryFrame>(text);
  ASSERT_TRUE(f.has_value()) << f.error().text();
  EXPECT_TRUE(std::isinf(f->latG));
}

// Flags that are not set are written as false, not left out. DRS has a single flag here, where the
// frame has two members for it.
TEST(ChannelSupportJson, WritesEightFlagsInOrder) {
  ChannelSupport c;
  c.vertG = true;
  c.drs = true;
  c.carClass = true;
  EXPECT_EQ(json::to_compact(c),
            R"({"vertG":true,"engineRunning":false,"ignition":false,"drs":true,"rain":false,)"
            R"("ambientTemp":false,"trackTemp":false,"carClass":true})");
}

// Both conditions must hold: a session of practice, qualifying, race or hotlap, and a location
// other than garage or pit lane. An unknown location does not prevent live driving, so a race with
// no known location still counts.
TEST(LiveDriving, OnlyDrivingSessionsAwayFromGarageAndPitLane) {
  struct Case {
    SessionState session;
    CarLocation location;
    bool live;
  };
  const Case cases[] = {
      {SessionState::practice, CarLocation::track, true},
      {SessionState::qualifying, CarLocation::offTrack, true},
      {SessionState::race, CarLocation::unknown, true},
      {SessionState::hotlap, CarLocation::track, true},
      {SessionState::race, CarLocation::garage, false},
      {SessionState::race, CarLocation::pitLane, false},
      {SessionState::off, CarLocation::track, false},
      {SessionState::loading, CarLocation::track, false},
      {SessionState::replay, CarLocation::track, false},
      {SessionState::paused, CarLocation::track, false},
      {SessionState::finished, CarLocation::track, false},
  };
  for (const Case& c : cases) {
    // A fresh frame for each row keeps speed and engine speed at zero, so the live rows also show
    // that a standing car counts as driving.
    TelemetryFrame f;
    f.session = c.session;
    f.location = c.location;
    EXPECT_EQ(is_live_driving(f), c.live)
        << json::to_compact(c.session) << " " << json::to_compact(c.location);
  }
}

}  // namespace
}  // namespace bv::core
