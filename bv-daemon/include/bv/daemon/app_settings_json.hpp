#pragma once
// JSON form of the application settings: every key may be missing when read and then takes its
// default (also from the end of the array form).

#include "bv/core/device_config_json.hpp"
#include "bv/core/device_json.hpp"
#include "bv/core/fans_json.hpp"
#include "bv/daemon/app_settings.hpp"
#include "bv/firmware/channel_json.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::daemon::AppSettings> {
  static Result<bv::daemon::AppSettings> read(const Value& v);
  static void write(Writer& w, const bv::daemon::AppSettings& value);
};
