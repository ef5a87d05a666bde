// The device manager's rules on plain values: events and failures into the state, the Wi-Fi
// list, the kinds to search, the back-off and the choice after a search.

#include <algorithm>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "bv/core/log.hpp"
#include "bv/daemon/device_manager.hpp"

namespace bv::daemon {

// Folds one link event into the state; accept() calls it under both the connect lock and the state
// lock, so it must neither block nor lock. Each kind of event replaces only its own field, and the
// rest keep their last reported value.
void apply_event(DeviceState& state, const link::LinkEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, link::link_event::State>) {
          state.connection = e.state;
          // Only an established link clears the last failure, so its text stays readable through
          // the Connecting and Reconnecting phases of the retries.
          if (e.state == core::ConnectionState::Connected) {
            state.error.reset();
            state.error_remedy.reset();
            state.error_key.reset();
            state.error_remedy_key.reset();
          }
        } else if constexpr (std::is_same_v<E, link::link_event::Identified>) {
          state.identity = e.identity;
        } else if constexpr (std::is_same_v<E, link::link_event::Status>) {
          state.status = e.status;
        } else if constexpr (std::is_same_v<E, link::link_event::Config>) {
          state.config = e.config;
        } else if constexpr (std::is_same_v<E, link::link_event::Stats>) {
          state.stats = e.stats;
        } else if constexpr (std::is_same_v<E, link::link_event::Error>) {
          // The code goes to the diagnostics ring; the state keeps the sentence.
          state.error = e.message;
        } else if constexpr (std::is_same_v<E, link::link_event::WifiNetworks>) {
          // A scan replaces the whole list; nothing is merged with the previous one.
          state.wifi_networks = dedup_networks(e.networks);
        } else if constexpr (std::is_same_v<E, link::link_event::WifiState>) {
          state.wifi = e.state;
        } else if constexpr (std::is_same_v<E, link::link_event::Ota>) {
          state.ota = e.progress;
        }
        // Log: nothing here; the callback records it.
      },
      event);
}

// Replaces all four error fields together, so a failure without a remedy also removes the remedy
// of the one before.
void apply_failure(DeviceState& state, const transport::TransportError& error) {
  state.connection = core::ConnectionState::Failed;
  state.error = error.user_message();
  const auto remedy = error.remedy();
  const auto remedy_key = error.remedy_key();
  state.error_remedy = remedy ? std::optional<std::string>(std::string(*remedy)) : std::nullopt;
  state.error_key = std::string(error.message_key());
  state.error_remedy_key = remedy_key ? std::optional<std::string>(std::string(*remedy_key)) : std::nullopt;
  // A running update must end here: while ota_running() holds, send_fans drops its frames and
  // start_ota refuses. The result of an update that already ended is kept.
  if (state.ota_running()) state.ota = core::OtaProgress::failed(std::string(kConnectionLostDuringUpdate));
}

// Keeps the strongest entry per name, strongest network first. Home -70, Attic -60, Home -50 sorts
// to Attic -60, Home -50, Home -70; the last is dropped, and the result is Home -50, Attic -60.
std::vector<core::WifiNetwork> dedup_networks(std::vector<core::WifiNetwork> networks) {
  // std::string compares bytewise (char_traits<char>::compare is memcmp-like on unsigned bytes),
  // and a prefix sorts before the longer text.
  std::sort(networks.begin(), networks.end(), [](const core::WifiNetwork& a, const core::WifiNetwork& b) {
    const int order = std::string_view(a.ssid).compare(b.ssid);
    if (order != 0) return order < 0;
    return a.rssi > b.rssi;
  });
  // std::unique removes only adjacent repeats and keeps the first, so it relies on the sort by
  // name, then by falling rssi.
  auto last = std::unique(networks.begin(), networks.end(),
                          [](const core::WifiNetwork& a, const core::WifiNetwork& b) { return a.ssid == b.ssid; });
  networks.erase(last, networks.end());
  // Stable, so networks of equal strength stay in name order.
  std::stable_sort(networks.begin(), networks.end(),
                   [](const core::WifiNetwork& a, const core::WifiNetwork& b) { return a.rssi > b.rssi; });
  return networks;
}

// Serial is always searched, Bluetooth only if it was the last transport. Last on Serial with
// Wi-Fi connected gives Serial and Tcp; last on Ble without Wi-Fi gives Serial and Ble.
std::vector<core::TransportKind> search_kinds(core::TransportKind last,
                                              const std::optional<core::DeviceWifiState>& wifi) {
  std::vector<core::TransportKind> kinds{core::TransportKind::Serial};
  const bool wifi_up = wifi && wifi->state == core::WifiConnState::Connected;
  if (last == core::TransportKind::Tcp || wifi_up) kinds.push_back(core::TransportKind::Tcp);
  if (last == core::TransportKind::Ble) kinds.push_back(core::TransportKind::Ble);
  return kinds;
}

// Attempts 0 to 4 wait 200 to 4000 ms, and from 5 on it stays at 8000 ms. connect_task asks before
// it counts the attempt up, so the first retry after an established session waits 200 ms.
std::chrono::milliseconds backoff_delay(std::uint32_t attempts) {
  static constexpr std::chrono::milliseconds kSteps[] = {std::chrono::milliseconds(200), std::chrono::milliseconds(500),
                                                         std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                                                         std::chrono::milliseconds(4000)};
  if (attempts < std::size(kSteps)) return kSteps[attempts];
  return std::chrono::milliseconds(8000);
}

// Tries three rules in falling certainty: the same device id at any address, the same place, then
// the first likely controller. An id that no entry carries falls through to the later rules.
std::optional<core::DiscoveredDevice> pick_rediscovered(const std::vector<core::DiscoveredDevice>& found,
                                                        const std::optional<std::string>& device_id,
                                                        const core::DiscoveredDevice& in_use) {
  // Two absent ids compare equal, so without this check the first entry lacking an id would match.
  if (device_id) {
    for (const auto& d : found) {
      if (d.identity.deviceId == device_id) return d;
    }
  }
  // The controller still at its address comes before any other likely one, so that a neighbour's
  // controller never takes over the fans.
  for (const auto& d : found) {
    if (d.address == in_use.address && d.transport == in_use.transport) return d;
  }
  for (const auto& d : found) {
    if (d.likelyBorvane) return d;
  }
  // With no pick, rediscover leaves the target and the attempt count as they were.
  return std::nullopt;
}

// False ends connect_task with the state left at Failed. A new error kind is not retried until it
// is listed here.
bool retried(const transport::TransportError& error) {
  using K = transport::TransportErrorKind;
  switch (error.kind()) {
    case K::NotFound:
    case K::Disconnected:
    case K::Timeout:
    case K::Io:
      return true;
    default:
      return false;
  }
}

// True when something replied but not as the expected controller; connect_task then forgets who
// identified itself at that place.
bool answered_as_another(const transport::TransportError& error) {
  if (const auto* handshake = std::get_if<transport::error::HandshakeFailed>(&error)) return !handshake->unanswered;
  return std::holds_alternative<transport::error::ProtocolMismatch>(error);
}

// An unanswered handshake is not retried as such. Where a controller identified itself before, it
// becomes a Timeout, which retried() accepts, so a hanging controller is waited for.
transport::TransportError counted_failure(const transport::TransportError& error, bool identified_before) {
  const auto* handshake = std::get_if<transport::error::HandshakeFailed>(&error);
  if (handshake != nullptr && handshake->unanswered && identified_before) return transport::error::Timeout{};
  return error;
}

}  // namespace bv::daemon
