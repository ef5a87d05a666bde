#pragma once
// Fake controllers listening on several loopback addresses with one common port, as a network
// search expects them.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "bv/testkit/fake_controller.hpp"

namespace bv::transport::test_support {

struct LoopbackControllers {
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<testkit::FakeController>> controllers;  // in the order of `ips`
};

// With `port` 0 a port free on every address is looked for.
inline std::expected<LoopbackControllers, std::string> controllers_on_one_port(
    const std::vector<std::string>& ips, std::uint16_t port = 0,
    const testkit::FakeControllerOptions& options = {}) {
  std::string last_error = "no addresses";
  for (int attempt = 0; attempt < 20; ++attempt) {
    LoopbackControllers set;
    set.port = port;
    bool ok = true;
    for (const auto& ip : ips) {
      auto fake = testkit::FakeController::listen_tcp(options, ip, set.port);
      if (!fake) {
        last_error = fake.error();
        ok = false;
        break;
      }
      set.port = (*fake)->port();
      set.controllers.push_back(std::move(*fake));
    }
    if (ok) return set;
    if (port != 0) break;
  }
  return std::unexpected(last_error);
}

}  // namespace bv::transport::test_support
