/*
 * Builds an updater configuration from compile-time macros; only a null getenv result falls back
 * to the built-in endpoint, so an empty variable stays empty.
 */
#include "bv/update/build_config.hpp"

#include <stdlib.h>

namespace bv::update {

UpdaterConfig build_updater_config(std::string current_version) {
  UpdaterConfig config;
  const char* endpoint = ::getenv(kUpdateEndpointVariable);
  config.endpoint = endpoint != nullptr ? endpoint : BV_UPDATE_ENDPOINT;
  config.public_key = BV_UPDATE_PUBLIC_KEY;
  config.current_version = std::move(current_version);
  return config;
}

std::string website_host() { return BV_WEBSITE_HOST; }

}  // namespace bv::update
