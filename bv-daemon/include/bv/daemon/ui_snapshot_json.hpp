#pragma once
// JSON form of the live snapshot: one object of 36 keys, always all written in declaration order
// (absent values as null, numbers that are not finite as null). Read by a remote client: the
// optional keys may be missing (none), "fanOutputs", "fanBoosting" and "settingsRevision" may be
// missing (zeros), every other key is required; six entries exactly in both fixed lists.

#include "bv/daemon/control_mode_json.hpp"
#include "bv/daemon/ui_snapshot.hpp"
#include "bv/json/codec.hpp"

// "telemetry", "manual", "failsafe", "idle".
template <>
struct bv::json::Codec<bv::daemon::EngineModeDto> {
  static Result<bv::daemon::EngineModeDto> read(const Value& v);
  static void write(Writer& w, const bv::daemon::EngineModeDto& mode);
};

template <>
struct bv::json::Codec<bv::daemon::UiSnapshot> {
  static Result<bv::daemon::UiSnapshot> read(const Value& v);
  static void write(Writer& w, const bv::daemon::UiSnapshot& snapshot);
};
