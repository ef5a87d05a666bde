/*
 * Defines the JSON form of telemetry frames and of the record that lists channel support. Each
 * type has a constant table shared by its read and write functions, and a frame reaches its
 * session, location, identity and environment through their own codecs. FrameFloatCodec supplies
 * the float handling that the frame table selects for its plain float channels.
 */
#include "bv/core/telemetry_json.hpp"

#include "bv/json/record.hpp"

namespace bv::core {

// Reading is the ordinary float codec; the type exists so that a field can select a different way
// of writing.
json::Result<float> FrameFloatCodec::read(const json::Value& v) { return json::Codec<float>::read(v); }

// Kept apart from SettingFloat, so the replacements made there for NaN and infinity are not tied
// to telemetry output.
void FrameFloatCodec::write(json::Writer& w, float f) { json::write_readable_float32(w, f); }

}  // namespace bv::core

namespace bv::json {
namespace {

using namespace bv::core;
using F = FrameFloatCodec;

// The names follow the order of the enumerators. Inserting a state in only one of the two lists
// shifts every later name onto the wrong state.
constexpr auto kSessionState = enumeration<SessionState>(
    {"off", "loading", "practice", "qualifying", "race", "hotlap", "replay", "paused", "finished"});

constexpr auto kCarLocation =
    enumeration<CarLocation>({"unknown", "garage", "pitLane", "track", "offTrack"});

constexpr auto kSessionIdentity = record<SessionIdentity>(
    "struct SessionIdentity", field<&SessionIdentity::carModel>("carModel"),
    field<&SessionIdentity::carClass>("carClass"), field<&SessionIdentity::track>("track"),
    field<&SessionIdentity::trackConfig>("trackConfig"));

// No float codec is named for these members, so each uses the codec of its declared type.
constexpr auto kEnvironment = record<Environment>(
    "struct Environment", field<&Environment::rain>("rain"),
    field<&Environment::ambientTempC>("ambientTempC"), field<&Environment::trackTempC>("trackTempC"));

using T = TelemetryFrame;
// The channels marked F are written by FrameFloatCodec. "vertG" is not marked, unlike "latG" and
// "longG", and goes through the codec of its own type, so adding F there would change how it is
// handled.
constexpr auto kTelemetryFrame = record<T>(
    "struct TelemetryFrame", field<&T::timestampMs>("timestampMs"), field<&T::packetId>("packetId"),
    field<&T::speedKmh, F>("speedKmh"), field<&T::rpm, F>("rpm"), field<&T::maxRpm, F>("maxRpm"),
    field<&T::gear>("gear"), field<&T::throttle, F>("throttle"), field<&T::brake, F>("brake"),
    field<&T::clutch, F>("clutch"), field<&T::steering, F>("steering"), field<&T::latG, F>("latG"),
    field<&T::longG, F>("longG"), field<&T::vertG>("vertG"), field<&T::session>("session"),
    field<&T::location>("location"), field<&T::engineRunning>("engineRunning"),
    field<&T::ignition>("ignition"), field<&T::drsActive>("drsActive"),
    field<&T::drsAvailable>("drsAvailable"), field<&T::identity>("identity"),
    field<&T::environment>("environment"));

using S = ChannelSupport;
// The keys are not all those of the frame: "drs" stands beside the frame's "drsActive" and
// "drsAvailable", and "ambientTemp" and "trackTemp" lack the C suffix used in Environment.
// Renaming a key in one table does not change the other.
constexpr auto kChannelSupport = record<S>(
    "struct ChannelSupport", field<&S::vertG>("vertG"), field<&S::engineRunning>("engineRunning"),
    field<&S::ignition>("ignition"), field<&S::drs>("drs"), field<&S::rain>("rain"),
    field<&S::ambientTemp>("ambientTemp"), field<&S::trackTemp>("trackTemp"),
    field<&S::carClass>("carClass"));

}  // namespace

Result<SessionState> Codec<SessionState>::read(const Value& v) { return kSessionState.read(v); }
void Codec<SessionState>::write(Writer& w, const SessionState& s) { kSessionState.write(w, s); }
Result<CarLocation> Codec<CarLocation>::read(const Value& v) { return kCarLocation.read(v); }
void Codec<CarLocation>::write(Writer& w, const CarLocation& l) { kCarLocation.write(w, l); }
Result<SessionIdentity> Codec<SessionIdentity>::read(const Value& v) { return kSessionIdentity.read(v); }
void Codec<SessionIdentity>::write(Writer& w, const SessionIdentity& s) { kSessionIdentity.write(w, s); }
Result<Environment> Codec<Environment>::read(const Value& v) { return kEnvironment.read(v); }
void Codec<Environment>::write(Writer& w, const Environment& e) { kEnvironment.write(w, e); }
Result<TelemetryFrame> Codec<TelemetryFrame>::read(const Value& v) { return kTelemetryFrame.read(v); }
void Codec<TelemetryFrame>::write(Writer& w, const TelemetryFrame& f) { kTelemetryFrame.write(w, f); }
Result<ChannelSupport> Codec<ChannelSupport>::read(const Value& v) { return kChannelSupport.read(v); }
void Codec<ChannelSupport>::write(Writer& w, const ChannelSupport& s) { kChannelSupport.write(w, s); }

}  // namespace bv::json
