#pragma once
// JSON forms of the plug-in set-up status, as the interface shows it.

#include "bv/json/json.hpp"
#include "bv/telemetry/lmu/plugin_setup.hpp"

template <>
struct bv::json::Codec<bv::telemetry::lmu::SetupStep> {
  static Result<bv::telemetry::lmu::SetupStep> read(const Value& v);
  static void write(Writer& w, const bv::telemetry::lmu::SetupStep& value);
};

template <>
struct bv::json::Codec<bv::telemetry::lmu::PluginStatus> {
  static Result<bv::telemetry::lmu::PluginStatus> read(const Value& v);
  static void write(Writer& w, const bv::telemetry::lmu::PluginStatus& value);
};
