/*
 * Pins how frame_from_row turns one raw row into a telemetry frame: unit conversion, clamping,
 * precedence between variables, and the defaults for those that are absent. Most cases build a
 * tiny row from name and value pairs, so a variable that is not named is missing and its fallback
 * shows. The last two call the conversion directly, because they need identity, time, packet or
 * sign arguments that the helper fixes.
 */
#include <cmath>
#include <limits>
#include <map>
#include <variant>

#include <gtest/gtest.h>

#include "bv/telemetry/iracing/sdk.hpp"
#include "sdk_image.hpp"

namespace bv::telemetry::iracing {
namespace {

using Value = std::variant<float, std::int32_t, bool, std::uint32_t>;

// A row holding exactly the named variables, each 4 bytes apart.
class RowOf {
 public:
  // The C++ type of each literal picks the stored type: 1.0F becomes Float, 4 Int, true Bool and
  // 0x0CU BitField. An unsuffixed 4 where a bit field is wanted would therefore build an Int
  // variable.
  RowOf(std::initializer_list<std::pair<const char*, Value>> values) {
    // The four spare bytes keep the row non-empty even for RowOf({}).
    testing::RowBytes bytes(4 * values.size() + 4);
    std::int32_t at = 0;
    for (const auto& [name, value] : values) {
      if (const auto* f = std::get_if<float>(&value)) {
        vars_[name] = {VarType::Float, at};
        bytes.f32(at, *f);
      } else if (const auto* i = std::get_if<std::int32_t>(&value)) {
        vars_[name] = {VarType::Int, at};
        bytes.i32(at, *i);
      } else if (const auto* b = std::get_if<bool>(&value)) {
        vars_[name] = {VarType::Bool, at};
        bytes.u8(at, *b ? 1 : 0);
      } else {
        vars_[name] = {VarType::BitField, at};
        bytes.i32(at, static_cast<std::int32_t>(std::get<std::uint32_t>(value)));
      }
      at += 4;
    }
    // Built last, once all bytes and descriptors are in place; the optional allows that delay.
    row_.emplace(bytes.take(), vars_);
  }

  core::TelemetryFrame frame(float steering_range = 0.0F) const {
    // Fixed arguments: empty identity, timestamp 1, packet 2, steering negated, lateral sign kept.
    return frame_from_row(*row_, {}, 1, 2, steering_range, true, false);
  }

 private:
  VarMap vars_;
  std::optional<Row> row_;
};

// Speed goes from m/s to km/h (50 * 3.6 = 180) with negatives cut to 0, gears clamp to -1..20, and
// pedals clamp to 0..1 with NaN read as 0.
TEST(FrameFromRow, SpeedGearAndPedals) {
  EXPECT_EQ(RowOf({{"Speed", -3.0F}}).frame().speedKmh, 0.0F);
  EXPECT_FLOAT_EQ(RowOf({{"Speed", 50.0F}}).frame().speedKmh, 180.0F);
  EXPECT_EQ(RowOf({{"Gear", 25}}).frame().gear, 20);
  EXPECT_EQ(RowOf({{"Gear", -3}}).frame().gear, -1);
  EXPECT_EQ(RowOf({{"Gear", 4}}).frame().gear, 4);
  const auto f = RowOf({{"Throttle", std::numeric_limits<float>::quiet_NaN()}, {"Brake", 1.4F}, {"Clutch", -0.5F}}).frame();
  EXPECT_EQ(f.throttle, 0.0F);
  EXPECT_EQ(f.brake, 1.0F);
  EXPECT_EQ(f.clutch, 0.0F);
}

// The angle is divided by the range, clamped to -1..1 and negated: 1.0 over 2.0 gives -0.5. A
// range of 0.0 or 0.04 is too small to use, so 4 is the divisor and 1.0 gives -0.25.
TEST(FrameFromRow, SteeringUsesTheRangeAboveFiveHundredthsElseFourAndIsNegated) {
  EXPECT_FLOAT_EQ(RowOf({{"SteeringWheelAngle", 1.0F}}).frame(2.0F).steering, -0.5F);
  EXPECT_FLOAT_EQ(RowOf({{"SteeringWheelAngle", 1.0F}}).frame(0.0F).steering, -0.25F);
  EXPECT_FLOAT_EQ(RowOf({{"SteeringWheelAngle", 1.0F}}).frame(0.04F).steering, -0.25F);
  EXPECT_EQ(RowOf({{"SteeringWheelAngle", 9.0F}}).frame(2.0F).steering, -1.0F);
  EXPECT_EQ(RowOf({{"SteeringWheelAngle", 9.0F}}).frame(0.0F).steering, -1.0F);
  EXPECT_EQ(RowOf({{"SteeringWheelAngle", -9.0F}}).frame(0.0F).steering, 1.0F);
}

TEST(FrameFromRow, AccelerationsInG) {
  const auto f = RowOf({{"LatAccel", 9.80665F}, {"LongAccel", -19.6133F}, {"VertAccel", 9.80665F}}).frame();
  EXPECT_EQ(f.latG, 1.0F);
  EXPECT_FLOAT_EQ(f.longG, -2.0F);
  EXPECT_EQ(f.vertG, 1.0F);
  EXPECT_FALSE(RowOf({{"LatAccel", 1.0F}}).frame().vertG);
}

// Bit 0x08 decides: 0x0C contains it and means not running, while 0x04 alone leaves the engine
// running.
TEST(FrameFromRow, EngineWarningsAndDrs) {
  EXPECT_EQ(RowOf({{"EngineWarnings", 0x0CU}}).frame().engineRunning, false);
  EXPECT_EQ(RowOf({{"EngineWarnings", 0x04U}}).frame().engineRunning, true);
  EXPECT_FALSE(RowOf({{"RPM", 1.0F}}).frame().engineRunning);
  EXPECT_EQ(RowOf({{"DRS_Status", 1}}).frame().drsActive, true);  // stored as an int
  EXPECT_EQ(RowOf({{"DRS_Status", 0}}).frame().drsActive, false);
  const auto f = RowOf({{"RPM", 7000.0F}}).frame();
  EXPECT_FALSE(f.drsActive);
  EXPECT_FALSE(f.drsAvailable);
  EXPECT_FALSE(f.ignition);
  EXPECT_EQ(f.maxRpm, 0.0F);
  EXPECT_EQ(f.rpm, 7000.0F);
}

TEST(FrameFromRow, Environment) {
  const auto f = RowOf({{"TrackTemp", 31.5F}, {"AirTemp", 19.0F}, {"Precipitation", 0.3F}}).frame();
  EXPECT_EQ(f.environment.trackTempC, 31.5F);
  EXPECT_EQ(f.environment.ambientTempC, 19.0F);
  EXPECT_EQ(f.environment.rain, 0.3F);
  // TrackTempCrew wins over TrackTemp when the row has both.
  EXPECT_EQ(RowOf({{"TrackTemp", 31.5F}, {"TrackTempCrew", 33.0F}}).frame().environment.trackTempC, 33.0F);
  EXPECT_EQ(RowOf({}).frame().environment, core::Environment{});
}

// The garage and pit road flags override the surface number: surface 2 alone is the pit lane, but
// with IsInGarage it is the garage. A row with neither flags nor surface counts as on track.
TEST(FrameFromRow, Location) {
  EXPECT_EQ(RowOf({{"PlayerTrackSurface", 2}, {"IsInGarage", true}}).frame().location, core::CarLocation::garage);
  EXPECT_EQ(RowOf({{"PlayerTrackSurface", 1}}).frame().location, core::CarLocation::garage);
  EXPECT_EQ(RowOf({{"PlayerTrackSurface", 3}, {"OnPitRoad", true}}).frame().location, core::CarLocation::pitLane);
  EXPECT_EQ(RowOf({{"PlayerTrackSurface", 2}}).frame().location, core::CarLocation::pitLane);
  EXPECT_EQ(RowOf({{"PlayerTrackSurface", -1}}).frame().location, core::CarLocation::unknown);
  EXPECT_EQ(RowOf({{"PlayerTrackSurface", 0}}).frame().location, core::CarLocation::offTrack);
  EXPECT_EQ(RowOf({}).frame().location, core::CarLocation::track);
}

// State 0 and a missing state both fall back to IsOnTrack, which chooses between practice and off.
TEST(FrameFromRow, Session) {
  EXPECT_EQ(RowOf({{"SessionState", 3}}).frame().session, core::SessionState::practice);
  EXPECT_EQ(RowOf({{"SessionState", 2}}).frame().session, core::SessionState::practice);
  EXPECT_EQ(RowOf({{"SessionState", 1}}).frame().session, core::SessionState::loading);
  EXPECT_EQ(RowOf({{"SessionState", 4}}).frame().session, core::SessionState::race);
  EXPECT_EQ(RowOf({{"SessionState", 5}}).frame().session, core::SessionState::finished);
  EXPECT_EQ(RowOf({{"SessionState", 6}}).frame().session, core::SessionState::finished);
  EXPECT_EQ(RowOf({{"SessionState", 0}, {"IsOnTrack", false}}).frame().session, core::SessionState::off);
  EXPECT_EQ(RowOf({{"SessionState", 0}, {"IsOnTrack", true}}).frame().session, core::SessionState::practice);
  EXPECT_EQ(RowOf({{"IsOnTrack", true}}).frame().session, core::SessionState::practice);
  EXPECT_EQ(RowOf({}).frame().session, core::SessionState::off);
  // Replay outranks the session state, even an unlisted one such as 42.
  for (std::int32_t s : {0, 1, 4, 6, 42}) {
    EXPECT_EQ(RowOf({{"SessionState", s}, {"IsReplayPlaying", true}}).frame().session, core::SessionState::replay);
  }
}

TEST(FrameFromRow, IdentityTimestampAndPacketArePassedThrough) {
  const VarMap vars;
  const Row row(testing::RowBytes(8).take(), vars);
  const core::SessionIdentity id{"car", "class", "track", "config"};
  const auto f = frame_from_row(row, id, 777, 888, 0.0F, true, false);
  EXPECT_EQ(f.identity, id);
  EXPECT_EQ(f.timestampMs, 777U);
  EXPECT_EQ(f.packetId, 888U);
  EXPECT_EQ(f.speedKmh, 0.0F);
  EXPECT_EQ(f.gear, 0);
}

// With the last argument set, one g to the side reads as -1.
TEST(FrameFromRow, LateralSignFlagNegatesLatG) {
  const VarMap vars{{"LatAccel", {VarType::Float, 0}}};
  const Row row(testing::RowBytes(4).f32(0, 9.80665F).take(), vars);
  EXPECT_EQ(frame_from_row(row, {}, 0, 0, 0.0F, true, true).latG, -1.0F);
  EXPECT_EQ(frame_from_row(row, {}, 0, 0, 0.0F, false, false).steering, 0.0F);
}

}  // namespace
}  // namespace bv::telemetry::iracing
