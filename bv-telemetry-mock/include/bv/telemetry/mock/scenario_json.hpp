#pragma once
// JSON forms of the scenarios (the interface receives the list of scenarios).

#include "bv/json/json.hpp"
#include "bv/telemetry/mock/scenario.hpp"

template <>
struct bv::json::Codec<bv::telemetry::mock::Keyframe> {
  static Result<bv::telemetry::mock::Keyframe> read(const Value& v);
  static void write(Writer& w, const bv::telemetry::mock::Keyframe& value);
};

template <>
struct bv::json::Codec<bv::telemetry::mock::Scenario> {
  static Result<bv::telemetry::mock::Scenario> read(const Value& v);
  static void write(Writer& w, const bv::telemetry::mock::Scenario& value);
};
