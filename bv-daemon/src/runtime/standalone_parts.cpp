#include "standalone_parts.hpp"

#include <utility>

#include "bv/core/log.hpp"
#include "bv/core/profile_id.hpp"

namespace bv::daemon::standalone {
namespace {

constexpr std::string_view kTarget = "bv_daemon::daemon";

class NoRemoteServer final : public RemoteServerPort {
 public:
  // Made once, so the id stays the same for the object's life. It is empty if none could be
  // created.
  NoRemoteServer() : instance_(core::new_profile_id().value_or(std::string())) {}
  std::string instance_id() const override { return instance_; }
  void start_at_launch(std::uint16_t, std::function<void(std::string)> failed) override {
    // The callback is called before this method returns, so the caller must be ready for it, and
    // must not pass an empty function.
    failed("this runtime was built without the phone-remote server");
  }
  void stop() override {}

 private:
  std::string instance_;
};

class NoController final : public DeviceManagerPort {
 public:
  void send_fans(const core::FanOutput&) override {}
  bool stop_fans() override { return false; }
  DeviceState state() const override { return {}; }
  bool ota_running() const override { return false; }
  // The event callback is not used, so a caller must not wait for an event; the attempt shows only
  // in the log.
  void connect(core::DiscoveredDevice device, DeviceEventCallback) override {
    bv::log::warn(kTarget, "controller connections are not available in this runtime",
                  {{"device", device.label}});
  }
  void found_by_search(const std::vector<core::DiscoveredDevice>&) override {}
  void disconnect() override {}
  asio::awaitable<void> async_disconnect() override { co_return; }
  bool send(link::LinkCommand) override { return false; }
  bool start_ota(std::shared_ptr<const std::vector<std::uint8_t>>, std::uint16_t,
                 const core::DeviceIdentity&) override {
    return false;
  }
  std::optional<core::DiscoveredDevice> linked_device() const override { return std::nullopt; }
  std::uint64_t reconnects() const override { return 0; }
  std::uint64_t dropped_fan_updates() const override { return 0; }
};

class NotWatching final : public RemoteClientLink {
 public:
  // With this false, the Daemon applies wind settings locally and does not try to forward them.
  bool is_watching() const override { return false; }
  std::optional<UiSnapshot> latest_snapshot() const override { return std::nullopt; }
  bool has_fresh_snapshot() const override { return false; }
  bool forward_master_scale(float) override { return false; }
  bool forward_manual(float, float, bool) override { return false; }
  bool forward_mute() override { return false; }
  bool forward_unmute() override { return false; }
  void disconnect() override {}
};

}  // namespace

// Each call makes a new object, so two calls give servers with separate ids.
std::shared_ptr<RemoteServerPort> remote_server() { return std::make_shared<NoRemoteServer>(); }
std::shared_ptr<DeviceManagerPort> devices() { return std::make_shared<NoController>(); }
std::shared_ptr<RemoteClientLink> remote_client() { return std::make_shared<NotWatching>(); }

}  // namespace bv::daemon::standalone
