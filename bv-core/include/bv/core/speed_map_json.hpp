#pragma once
// JSON forms of the speed map: {"mode": "linear", "config": {"maxSpeedKmh": ..}}, "curve" with
// {"points": [..], "interpolation": ..}, "step" with {"steps": [..], "hysteresisKmh": ..}. A
// variant's config is read from an object only (an array or any other type is an invalid type
// naming "struct variant SpeedMap::Linear" and so on). Floats are written so they read back.

#include "bv/core/speed_map.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::CurvePoint> {
  static Result<bv::core::CurvePoint> read(const Value& v);
  static void write(Writer& w, const bv::core::CurvePoint& value);
};

template <>
struct bv::json::Codec<bv::core::SpeedStep> {
  static Result<bv::core::SpeedStep> read(const Value& v);
  static void write(Writer& w, const bv::core::SpeedStep& value);
};

template <>
struct bv::json::Codec<bv::core::CurveInterpolation> {
  static Result<bv::core::CurveInterpolation> read(const Value& v);
  static void write(Writer& w, const bv::core::CurveInterpolation& value);
};

template <>
struct bv::json::Codec<bv::core::LinearMap> {
  static Result<bv::core::LinearMap> read(const Value& v);
  static void write(Writer& w, const bv::core::LinearMap& value);
};

template <>
struct bv::json::Codec<bv::core::CurveMap> {
  static Result<bv::core::CurveMap> read(const Value& v);
  static void write(Writer& w, const bv::core::CurveMap& value);
};

template <>
struct bv::json::Codec<bv::core::StepMap> {
  static Result<bv::core::StepMap> read(const Value& v);
  static void write(Writer& w, const bv::core::StepMap& value);
};

template <>
struct bv::json::Codec<bv::core::SpeedMap> {
  static Result<bv::core::SpeedMap> read(const Value& v);
  static void write(Writer& w, const bv::core::SpeedMap& value);
};
