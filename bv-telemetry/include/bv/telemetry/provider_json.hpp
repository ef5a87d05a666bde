#pragma once
// JSON forms of the provider description and availability (written only, to the interface).

#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bv/core/telemetry_json.hpp"
#include "bv/json/codec.hpp"
#include "bv/telemetry/provider.hpp"

template <>
struct bv::json::Record<bv::telemetry::SetupRequirement> {
  using T = bv::telemetry::SetupRequirement;
  static constexpr std::string_view expecting = "struct SetupRequirement";
  static constexpr auto fields =
      std::make_tuple(field("title", &T::title), field("explanation", &T::explanation),
                      field("canAutoInstall", &T::canAutoInstall), field("docsUrl", &T::docsUrl));
};

template <>
struct bv::json::Record<bv::telemetry::ProviderInfo> {
  using T = bv::telemetry::ProviderInfo;
  static constexpr std::string_view expecting = "struct ProviderInfo";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("interface", &T::interface),
      field("interfaceKey", &T::interfaceKey), field("platforms", &T::platforms),
      field("channels", &T::channels), field("setupRequired", &T::setupRequired));
};

// {"status":"ready"}, {"status":"unsupported","detail":{"reason":...}}
template <>
struct bv::json::Codec<bv::telemetry::ProviderAvailability> {
  static void write(Writer& w, const bv::telemetry::ProviderAvailability& a);
};

namespace bv::telemetry {

// The `provider_availability` result: [[id, availability], ...] in registration order.
using AvailabilityList = std::vector<std::pair<std::string, ProviderAvailability>>;

}  // namespace bv::telemetry

template <>
struct bv::json::Codec<bv::telemetry::AvailabilityList> {
  static void write(Writer& w, const bv::telemetry::AvailabilityList& list);
};
