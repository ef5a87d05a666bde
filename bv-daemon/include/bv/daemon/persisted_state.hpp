#pragma once
// The top level of the settings file: format version, application settings and profiles.

#include <cstdint>

#include "bv/core/profile_store.hpp"
#include "bv/daemon/app_settings.hpp"
#include "bv/json/codec.hpp"

namespace bv::daemon {

inline constexpr std::uint32_t kCurrentSettingsVersion = 1;

struct PersistedState {
  std::uint32_t version = kCurrentSettingsVersion;
  AppSettings app;
  core::ProfileStore profiles = core::ProfileStore::with_defaults();

  friend bool operator==(const PersistedState&, const PersistedState&) = default;
};

}  // namespace bv::daemon

template <>
struct bv::json::Record<bv::daemon::PersistedState> {
  using C = bv::daemon::PersistedState;
  static constexpr std::string_view expecting = "struct PersistedState";
  static constexpr auto fields = std::make_tuple(
      field("version", &C::version), field("app", &C::app), field("profiles", &C::profiles));
};
