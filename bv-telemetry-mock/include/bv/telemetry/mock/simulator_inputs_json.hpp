#pragma once
// JSON form of the simulator's inputs: eleven required keys from speedKmh to location; carModel
// and track optional; also readable as an array of thirteen values.

#include "bv/core/telemetry_json.hpp"
#include "bv/json/json.hpp"
#include "bv/telemetry/mock/simulator_inputs.hpp"

template <>
struct bv::json::Codec<bv::telemetry::mock::SimulatorInputs> {
  static Result<bv::telemetry::mock::SimulatorInputs> read(const Value& v);
  static void write(Writer& w, const bv::telemetry::mock::SimulatorInputs& value);
};
