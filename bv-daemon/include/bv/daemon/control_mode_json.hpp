#pragma once
// JSON form of ControlMode: {"mode":"manual","detail":{"left":40.0,"right":40.0,"linked":true}},
// {"mode":"telemetry"}. Read from the "mode" argument of a command and inside a snapshot: "mode"
// and "detail" in either order, other keys skipped; "detail" missing or null only for telemetry
// and disabled; for the other four an object holding every field (unknown keys inside skipped),
// "outputs" exactly six levels. Also read from the array form [mode, detail].

#include "bv/daemon/control_mode.hpp"
#include "bv/json/codec.hpp"

template <>
struct bv::json::Codec<bv::daemon::ControlMode> {
  static Result<bv::daemon::ControlMode> read(const Value& v);
  static void write(Writer& w, const bv::daemon::ControlMode& mode);
};
