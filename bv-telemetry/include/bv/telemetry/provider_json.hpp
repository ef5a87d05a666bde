#pragma once
// JSON forms of the provider description and availability (written to the interface).
// Availability: {"status":"ready"}, {"status":"unsupported","detail":{"reason":...}}; the list
// [[id, availability], ...].

#include <string>
#include <utility>
#include <vector>

#include "bv/core/telemetry_json.hpp"
#include "bv/json/json.hpp"
#include "bv/telemetry/provider.hpp"

namespace bv::telemetry {

// The `provider_availability` result: [[id, availability], ...] in registration order.
using AvailabilityList = std::vector<std::pair<std::string, ProviderAvailability>>;

}  // namespace bv::telemetry

template <>
struct bv::json::Codec<bv::telemetry::SetupRequirement> {
  static Result<bv::telemetry::SetupRequirement> read(const Value& v);
  static void write(Writer& w, const bv::telemetry::SetupRequirement& value);
};

template <>
struct bv::json::Codec<bv::telemetry::ProviderInfo> {
  static Result<bv::telemetry::ProviderInfo> read(const Value& v);
  static void write(Writer& w, const bv::telemetry::ProviderInfo& value);
};

template <>
struct bv::json::Codec<bv::telemetry::ProviderAvailability> {
  static void write(Writer& w, const bv::telemetry::ProviderAvailability& value);
};

template <>
struct bv::json::Codec<bv::telemetry::AvailabilityList> {
  static void write(Writer& w, const bv::telemetry::AvailabilityList& value);
};
