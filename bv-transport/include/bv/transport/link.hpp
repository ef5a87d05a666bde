#pragma once
// The link task: one connection to one controller from the first connect to the end. It owns the
// transport, performs the handshake, then serves commands from the runtime and bytes from the
// controller, and reports everything as events.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/core/clock.hpp"
#include "bv/core/device.hpp"
#include "bv/core/device_config.hpp"
#include "bv/core/device_status.hpp"
#include "bv/core/device_wifi.hpp"
#include "bv/core/fan_output.hpp"
#include "bv/core/ota_progress.hpp"
#include "bv/protocol/frame_codec.hpp"
#include "bv/protocol/message.hpp"
#include "bv/transport/async_queue.hpp"
#include "bv/transport/device_transport.hpp"

namespace bv::transport {

inline constexpr std::size_t kLinkCommandQueueSize = 64;
inline constexpr std::size_t kLinkEventQueueSize = 256;

namespace link_command {
struct SetFans {
  core::FanOutput fans;
};
struct RequestConfig {};
struct SetConfig {
  core::DeviceConfig config;
};
struct SelfTest {};
struct Reboot {};
struct StartOta {
  std::shared_ptr<const std::vector<std::uint8_t>> image;
  std::uint16_t chunk_size = 512;
};
struct ScanWifi {};
// Travels only over USB serial; the password is never logged.
struct SetWifi {
  std::string ssid;
  std::string password;
};
struct ForgetWifi {};
struct RefreshWifi {};
struct Close {};
}  // namespace link_command

using LinkCommand =
    std::variant<link_command::SetFans, link_command::RequestConfig, link_command::SetConfig,
                 link_command::SelfTest, link_command::Reboot, link_command::StartOta,
                 link_command::ScanWifi, link_command::SetWifi, link_command::ForgetWifi,
                 link_command::RefreshWifi, link_command::Close>;

namespace link_event {
struct State {
  core::ConnectionState state;
  friend bool operator==(const State&, const State&) = default;
};
struct Identified {
  core::DeviceIdentity identity;
  friend bool operator==(const Identified&, const Identified&) = default;
};
struct Status {
  core::DeviceStatus status;
  friend bool operator==(const Status&, const Status&) = default;
};
struct Config {
  core::DeviceConfig config;
  friend bool operator==(const Config&, const Config&) = default;
};
struct Stats {
  core::LinkStats stats;
  friend bool operator==(const Stats&, const Stats&) = default;
};
// The controller's log level: 0 error, 1 warn, 2 info, 3 debug, 4 and above trace.
struct Log {
  std::uint8_t level = 0;
  std::string message;
  friend bool operator==(const Log&, const Log&) = default;
};
struct Error {
  std::uint16_t code = 0;
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
struct WifiNetworks {
  std::vector<core::WifiNetwork> networks;
  friend bool operator==(const WifiNetworks&, const WifiNetworks&) = default;
};
struct WifiState {
  core::DeviceWifiState state;
  friend bool operator==(const WifiState&, const WifiState&) = default;
};
struct Ota {
  core::OtaProgress progress;
  friend bool operator==(const Ota&, const Ota&) = default;
};
}  // namespace link_event

using LinkEvent =
    std::variant<link_event::State, link_event::Identified, link_event::Status, link_event::Config,
                 link_event::Stats, link_event::Log, link_event::Error, link_event::WifiNetworks,
                 link_event::WifiState, link_event::Ota>;

using LinkCommandSender = Sender<LinkCommand>;
using LinkCommandReceiver = Receiver<LinkCommand>;
using LinkEventSender = Sender<LinkEvent>;
using LinkEventReceiver = Receiver<LinkEvent>;

// The user sentence of the event that refuses Wi-Fi credentials over a wireless link.
inline constexpr std::string_view kWifiNeedsUsb = "Connect the controller by USB to set up Wi-Fi.";

// The link's statistics: counters, smoothed rates over windows of at least 500 ms, and the age
// of the last non-empty read.
class StatsTracker {
 public:
  explicit StatsTracker(const core::MonotonicClock& clock);

  // A frame was written.
  void on_tx();
  // A read returned at least one byte.
  void on_rx();
  // Refreshes the decoder counters, the packet age and, when a window has closed, the rates.
  void tick(const protocol::FrameDecoder& decoder);

  core::LinkStats& stats() { return stats_; }
  const core::LinkStats& stats() const { return stats_; }

 private:
  const core::MonotonicClock* clock_;
  core::LinkStats stats_;
  core::MonoTime window_start_;
  std::optional<core::MonoTime> last_rx_;
  std::uint32_t window_tx_ = 0;
  std::uint32_t window_rx_ = 0;
};

// Heartbeats sent and not yet acknowledged: (sequence number, time sent), oldest first.
struct PendingHeartbeat {
  std::uint32_t seq = 0;
  core::MonoTime sent;
};
inline constexpr std::size_t kMaxPendingHeartbeats = 16;

// Turns one received message into at most one event, or into a latency sample.
asio::awaitable<void> handle_message(const protocol::Message& message, const LinkEventSender& events,
                                     StatsTracker& stats, std::vector<PendingHeartbeat>& pending,
                                     const core::MonotonicClock& clock);

// Runs one connection until `Close`, `Reboot`, the command queue closing, or a failure. Returns
// the error that ended the link, if any. Run it on a single-threaded executor or a strand: its
// outstanding read is a second task on the same executor and shares the link's state unlocked.
asio::awaitable<TransportResult<void>> run_link(
    std::unique_ptr<DeviceTransport> transport, LinkCommandReceiver commands, LinkEventSender events,
    const core::MonotonicClock& clock = core::system_monotonic_clock());

}  // namespace bv::transport
