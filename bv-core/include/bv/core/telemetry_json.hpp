#pragma once
// JSON forms of the telemetry records. Keys are the member names in declaration order; optional
// members are written as null when absent; a frame is also readable as an array of its 21 values.
// The channel support is written inside a provider's description.

#include "bv/core/telemetry.hpp"
#include "bv/json/json.hpp"

namespace bv::core {

// A required float of the frame. Producers keep these finite, but the simulator passes its
// accelerations through unchanged, so a value that is not finite must still read back: an
// infinity is written as a magnitude beyond the 32-bit range (which reads as that infinity) and
// NaN as 0, the value the wind path gives it anyway.
struct FrameFloatCodec {
  static json::Result<float> read(const json::Value& v);
  static void write(json::Writer& w, float f);
};

}  // namespace bv::core

template <>
struct bv::json::Codec<bv::core::SessionState> {
  static Result<bv::core::SessionState> read(const Value& v);
  static void write(Writer& w, const bv::core::SessionState& value);
};

template <>
struct bv::json::Codec<bv::core::CarLocation> {
  static Result<bv::core::CarLocation> read(const Value& v);
  static void write(Writer& w, const bv::core::CarLocation& value);
};

template <>
struct bv::json::Codec<bv::core::SessionIdentity> {
  static Result<bv::core::SessionIdentity> read(const Value& v);
  static void write(Writer& w, const bv::core::SessionIdentity& value);
};

template <>
struct bv::json::Codec<bv::core::Environment> {
  static Result<bv::core::Environment> read(const Value& v);
  static void write(Writer& w, const bv::core::Environment& value);
};

template <>
struct bv::json::Codec<bv::core::TelemetryFrame> {
  static Result<bv::core::TelemetryFrame> read(const Value& v);
  static void write(Writer& w, const bv::core::TelemetryFrame& value);
};

template <>
struct bv::json::Codec<bv::core::ChannelSupport> {
  static Result<bv::core::ChannelSupport> read(const Value& v);
  static void write(Writer& w, const bv::core::ChannelSupport& value);
};
