#include "bv/core/wind_overrides.hpp"

namespace bv::core {
namespace {

// The record's members and the matching settings members, in field order.
template <class F>
void for_each_field(F&& f) {
  f(&WindOverrides::enabled, &WindSettings::enabled);
  f(&WindOverrides::speedMap, &WindSettings::speedMap);
  f(&WindOverrides::limits, &WindSettings::limits);
  f(&WindOverrides::deadzone, &WindSettings::deadzone);
  f(&WindOverrides::startupBoost, &WindSettings::startupBoost);
  f(&WindOverrides::smoothing, &WindSettings::smoothing);
  f(&WindOverrides::directional, &WindSettings::directional);
  f(&WindOverrides::effects, &WindSettings::effects);
  f(&WindOverrides::masterScale, &WindSettings::masterScale);
  f(&WindOverrides::telemetryTimeoutMs, &WindSettings::telemetryTimeoutMs);
}

}  // namespace

WindOverrides WindOverrides::diff(const WindSettings& settings, const WindSettings& base) {
  WindOverrides out;
  for_each_field([&](auto override_member, auto settings_member) {
    // Plain inequality: sub-records compare field by field as IEEE numbers, so a NaN anywhere in
    // a sub-record makes it differ and stores it.
    if (!(settings.*settings_member == base.*settings_member)) {
      out.*override_member = settings.*settings_member;
    }
  });
  return out;
}

WindOverrides WindOverrides::full(const WindSettings& settings) {
  WindOverrides out;
  for_each_field([&](auto override_member, auto settings_member) {
    out.*override_member = settings.*settings_member;
  });
  return out;
}

void WindOverrides::apply(const WindOverrides& overrides, WindSettings& settings) {
  for_each_field([&](auto override_member, auto settings_member) {
    if (const auto& value = overrides.*override_member) settings.*settings_member = *value;
  });
}

std::size_t WindOverrides::count() const {
  std::size_t n = 0;
  for_each_field([&](auto override_member, auto) {
    if ((this->*override_member).has_value()) ++n;
  });
  return n;
}

}  // namespace bv::core
