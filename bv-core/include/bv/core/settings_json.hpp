/*
 * Declares how the wind settings and five kinds of limit, deadzone, boost and directional record
 * pass to and from JSON. Each codec pairs a read, which returns a Result so that bad input is
 * reported to the caller, with a write that sends the value to a Writer. The included headers
 * supply the codecs of the effects, smoothing and speed map groups.
 */
#pragma once
// JSON forms of the wind settings and their member records: every key required, in declaration
// order; floats written so that they read back (an infinity as +-1e39, NaN as 0).

#include "bv/core/effects_config_json.hpp"
#include "bv/core/settings.hpp"
#include "bv/core/smoothing_config_json.hpp"
#include "bv/core/speed_map_json.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::ChannelLimits> {
  static Result<bv::core::ChannelLimits> read(const Value& v);
  static void write(Writer& w, const bv::core::ChannelLimits& value);
};

template <>
struct bv::json::Codec<bv::core::OutputLimits> {
  static Result<bv::core::OutputLimits> read(const Value& v);
  static void write(Writer& w, const bv::core::OutputLimits& value);
};

template <>
struct bv::json::Codec<bv::core::Deadzone> {
  static Result<bv::core::Deadzone> read(const Value& v);
  static void write(Writer& w, const bv::core::Deadzone& value);
};

template <>
struct bv::json::Codec<bv::core::StartupBoost> {
  static Result<bv::core::StartupBoost> read(const Value& v);
  static void write(Writer& w, const bv::core::StartupBoost& value);
};

template <>
struct bv::json::Codec<bv::core::DirectionalSource> {
  static Result<bv::core::DirectionalSource> read(const Value& v);
  static void write(Writer& w, const bv::core::DirectionalSource& value);
};

template <>
struct bv::json::Codec<bv::core::DirectionalWind> {
  static Result<bv::core::DirectionalWind> read(const Value& v);
  static void write(Writer& w, const bv::core::DirectionalWind& value);
};

// Include this header wherever such a value is read or written: C++ requires an explicit
// specialization to be declared before the first use that would instantiate the template.
template <>
struct bv::json::Codec<bv::core::WindSettings> {
  static Result<bv::core::WindSettings> read(const Value& v);
  static void write(Writer& w, const bv::core::WindSettings& value);
};
