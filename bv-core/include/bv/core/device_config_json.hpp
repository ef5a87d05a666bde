#pragma once
// JSON form of the controller configuration: every key may be missing (and an array may be short)
// and then takes its default.

#include "bv/core/device_config.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::DeviceConfig> {
  static Result<bv::core::DeviceConfig> read(const Value& v);
  static void write(Writer& w, const bv::core::DeviceConfig& value);
};
