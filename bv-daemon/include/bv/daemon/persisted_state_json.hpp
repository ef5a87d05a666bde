#pragma once
// JSON form of the settings file's top level. The settings file must read back whole whatever it
// holds, so every 32-bit float in it, at any depth, is written so that it reads back as the same
// value (an infinity as +-1e39, NaN as 0), whichever writer writes the state; the same records
// written on their own (to the page, to the network) keep writing such a value as null.

#include "bv/core/profile_store_json.hpp"
#include "bv/daemon/app_settings_json.hpp"
#include "bv/daemon/persisted_state.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::daemon::PersistedState> {
  static Result<bv::daemon::PersistedState> read(const Value& v);
  static void write(Writer& w, const bv::daemon::PersistedState& value);
};
