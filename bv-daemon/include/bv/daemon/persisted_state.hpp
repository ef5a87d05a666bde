#pragma once
// The top level of the settings file: format version, application settings and profiles.

#include <cstdint>

#include "bv/core/profile_store.hpp"
#include "bv/daemon/app_settings.hpp"

namespace bv::daemon {

inline constexpr std::uint32_t kCurrentSettingsVersion = 1;

struct PersistedState {
  std::uint32_t version = kCurrentSettingsVersion;
  AppSettings app;
  core::ProfileStore profiles = core::ProfileStore::with_defaults();

  friend bool operator==(const PersistedState&, const PersistedState&) = default;
};

}  // namespace bv::daemon
