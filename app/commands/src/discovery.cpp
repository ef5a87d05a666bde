/*
 * Supplies a controller search whose TCP prefix is fixed to loopback; the time limit, the
 * transport kinds and the already linked devices pass through to transport::discover as given.
 */
#include "bv/app/commands/discovery.hpp"

#include <optional>
#include <string>

#include "bv/transport/registry.hpp"

namespace bv::app::commands {

DiscoverFn loopback_discovery() {
  return [](std::chrono::nanoseconds limit, std::vector<core::TransportKind> kinds,
            std::vector<core::DiscoveredDevice> linked) {
    transport::DiscoverySettings settings;
    settings.tcp_prefix = [] { return std::optional<std::string>("127.0.0."); };
    settings.linked = std::move(linked);
    return transport::discover(limit, std::move(kinds), std::move(settings));
  };
}

}  // namespace bv::app::commands
