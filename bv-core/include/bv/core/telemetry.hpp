#pragma once
// One sample of the player's car as a telemetry source delivers it, with the session records that
// travel inside it. Plain values: made whole by a provider, copied whole at every hand-over.

#include <cstdint>
#include <optional>
#include <string>

namespace bv::core {

enum class SessionState : std::uint8_t {
  off = 0,
  loading = 1,
  practice = 2,
  qualifying = 3,
  race = 4,
  hotlap = 5,
  replay = 6,
  paused = 7,
  finished = 8,
};

enum class CarLocation : std::uint8_t {
  unknown = 0,
  garage = 1,
  pitLane = 2,
  track = 3,
  offTrack = 4,
};

struct SessionIdentity {
  std::optional<std::string> carModel;
  std::optional<std::string> carClass;
  std::optional<std::string> track;
  std::optional<std::string> trackConfig;

  friend bool operator==(const SessionIdentity&, const SessionIdentity&) = default;
};

struct Environment {
  std::optional<float> rain;          // fraction 0..1
  std::optional<float> ambientTempC;  // °C
  std::optional<float> trackTempC;    // °C

  friend bool operator==(const Environment&, const Environment&) = default;
};

struct TelemetryFrame {
  std::uint64_t timestampMs = 0;  // source's own clock, only differences mean anything
  std::uint64_t packetId = 0;     // same sample read again carries the same number
  float speedKmh = 0.0F;
  float rpm = 0.0F;
  float maxRpm = 0.0F;
  std::int8_t gear = 0;  // -1 reverse, 0 neutral, 1.. forward
  float throttle = 0.0F;
  float brake = 0.0F;
  float clutch = 0.0F;
  float steering = 0.0F;  // -1..1, positive to the right
  float latG = 0.0F;      // positive in a right-hand corner
  float longG = 0.0F;     // positive while speeding up
  std::optional<float> vertG;
  SessionState session = SessionState::off;
  CarLocation location = CarLocation::unknown;
  std::optional<bool> engineRunning;
  std::optional<bool> ignition;
  std::optional<bool> drsActive;
  std::optional<bool> drsAvailable;
  SessionIdentity identity;
  Environment environment;

  friend bool operator==(const TelemetryFrame&, const TelemetryFrame&) = default;
};

// Which optional frame channels a provider fills (true = filled).
struct ChannelSupport {
  bool vertG = false;
  bool engineRunning = false;
  bool ignition = false;
  bool drs = false;  // drsActive and drsAvailable
  bool rain = false;
  bool ambientTemp = false;
  bool trackTemp = false;
  bool carClass = false;

  friend bool operator==(const ChannelSupport&, const ChannelSupport&) = default;
};

// All numbers 0, session off, location unknown, every optional member absent.
inline constexpr TelemetryFrame default_frame() { return TelemetryFrame{}; }

// Only practice, qualifying, race and hotlap away from garage and pit lane count as live driving.
constexpr bool is_live_driving(SessionState session, CarLocation location) {
  const bool driving_session = session == SessionState::practice ||
                               session == SessionState::qualifying ||
                               session == SessionState::race || session == SessionState::hotlap;
  return driving_session && location != CarLocation::garage && location != CarLocation::pitLane;
}

constexpr bool is_live_driving(const TelemetryFrame& frame) {
  return is_live_driving(frame.session, frame.location);
}

}  // namespace bv::core
