#pragma once
// The updater configuration of this build: the feed endpoint and the minisign public key are
// build settings (BV_UPDATE_ENDPOINT, BV_UPDATE_PUBLIC_KEY); a build without a key has no
// updater. The environment variable BORVANE_UPDATE_URL replaces the endpoint — for tests and
// for the start-up in CI, which point it at a loopback server, or set it empty to switch the
// updater off. Releases are still checked against the built-in key.

#include <string>

#include "bv/update/updater.hpp"

namespace bv::update {

inline constexpr const char* kUpdateEndpointVariable = "BORVANE_UPDATE_URL";

UpdaterConfig build_updater_config(std::string current_version);

// The product website's host, for the notices.
std::string website_host();

}  // namespace bv::update
