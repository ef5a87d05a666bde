#pragma once
// JSON form of the detection state: {"state":"connected","detail":{"gameId":..,"gameName":..}},
// adjacently tagged with "state" and "detail". The reader is lenient, for snapshots written by
// another computer: "detail" before or after "state", absent or null for the variants without
// data, other keys skipped; also a two-element array [state, detail] whose state may be the
// variant's position 0..3.

#include "bv/json/json.hpp"
#include "bv/telemetry/detection_state.hpp"

template <>
struct bv::json::Codec<bv::telemetry::GameRef> {
  static Result<bv::telemetry::GameRef> read(const Value& v);
  static void write(Writer& w, const bv::telemetry::GameRef& value);
};

template <>
struct bv::json::Codec<bv::telemetry::DetectionState> {
  static Result<bv::telemetry::DetectionState> read(const Value& v);
  static void write(Writer& w, const bv::telemetry::DetectionState& value);
};
