#pragma once
// JSON form of the controller status: `selfTestPassed` may be missing (false), the rpm values
// missing or null; the rest is required.

#include "bv/core/device_status.hpp"
#include "bv/core/fan_output_json.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::ResetReason> {
  static Result<bv::core::ResetReason> read(const Value& v);
  static void write(Writer& w, const bv::core::ResetReason& value);
};

template <>
struct bv::json::Codec<bv::core::DeviceStatus> {
  static Result<bv::core::DeviceStatus> read(const Value& v);
  static void write(Writer& w, const bv::core::DeviceStatus& value);
};
