#pragma once
// This computer as the remote of another one that runs Borvane: pairs with it over the phone
// remote's line protocol, keeps its live snapshot (about ten a second), measures the round trip
// with pings and forwards master scale, manual levels, mute and unmute to it. One exists per
// process, owned by the Daemon; the handshake runs in the connecting command's task and the
// session as a task of its own on the same executor.
//
// Every wait has a limit: 5 s to connect, 5 s for the pairing answer, a write limit, and a
// host that sends nothing for 10 s counts as gone. A host's line may hold at most 1 MiB.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/core/clock.hpp"
#include "bv/daemon/remote_client_link.hpp"
#include "bv/daemon/remote_protocol.hpp"

namespace bv::transport {
template <class T>
class Sender;
}

namespace bv::daemon {

namespace client_state {
struct Disconnected {
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
struct Connecting {
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct Pairing {
  friend bool operator==(const Pairing&, const Pairing&) = default;
};
struct Connected {
  std::string hostName;
  std::string hostVersion;
  friend bool operator==(const Connected&, const Connected&) = default;
};
// Why a pairing failed, where the page tells it by a key of its own.
inline constexpr std::string_view kSelfKey = "self";      // the host was this computer
inline constexpr std::string_view kSlowedKey = "slowed";  // the host slowed this address's codes and compared none
struct Failed {
  std::string reason;
  bool needsNewCode = false;  // the host refused the code: it is wrong or no longer shown
  std::optional<std::string> reasonKey;  // kSelfKey, kSlowedKey or none
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace client_state

struct RemoteClientState : std::variant<client_state::Disconnected, client_state::Connecting,
                                        client_state::Pairing, client_state::Connected,
                                        client_state::Failed> {
  using variant::variant;
};

struct RemoteClientStatus {
  RemoteClientState state;
  std::optional<std::string> host;
  std::optional<float> latencyMs;
  std::optional<std::uint64_t> snapshotAgeMs;
  std::vector<RemoteProfile> profiles;
  friend bool operator==(const RemoteClientStatus&, const RemoteClientStatus&) = default;
};

namespace remote_client_text {
inline constexpr std::string_view kNoResponse = "That computer did not respond.";
inline constexpr std::string_view kUnreachable =
    "Borvane could not reach that computer. Check the address and that both devices are on the same network.";
inline constexpr std::string_view kPairingTimedOut = "That computer stopped responding while pairing.";
inline constexpr std::string_view kClosed = "That computer closed the connection.";
inline constexpr std::string_view kNotBorvane = "That does not look like a Borvane computer.";
inline constexpr std::string_view kSelf =
    "That is this computer. Pair from your phone, or from the computer you want to watch.";
inline constexpr std::string_view kCouldNotReach = "That computer could not be reached.";
}  // namespace remote_client_text

struct RemoteClientOptions {
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds pair_timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds ping_interval = std::chrono::seconds(2);
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(5);
  // A host that streams snapshots ten times a second and says nothing for this long is gone.
  std::chrono::nanoseconds host_silence = std::chrono::seconds(10);
  std::size_t max_line = 1024 * 1024;
  const core::MonotonicClock* clock = &core::system_monotonic_clock();
  // Called on a session's task when its host connection has ended, just before the client clears
  // what the session held; tests start a new connection there. Unset in the product.
  std::function<void()> before_session_cleared;
  // Called on the connecting task once the host has paired, just before the client takes the
  // connection as its current one; tests disconnect there. Unset in the product.
  std::function<void()> before_connection_taken;
};

// The smoothed round trip: the first sample as it is, then 30 % of each new one.
float smoothed_latency(std::optional<float> previous, float sample);

class RemoteClient final : public RemoteClientLink, public std::enable_shared_from_this<RemoteClient> {
  struct Key {
    explicit Key() = default;
  };

 public:
  static constexpr std::string_view kLogTarget = "bv_daemon::remote_client";
  static constexpr std::size_t kQueueSize = 32;
  static constexpr std::chrono::seconds kSnapshotLife{2};

  static std::shared_ptr<RemoteClient> with_identity(std::string identity, RemoteClientOptions options = {});
  RemoteClient(Key, std::string identity, RemoteClientOptions options);
  ~RemoteClient() override;

  // Pairs with `host`:`port` and starts the session; the error is the failing step's detail.
  // After a failure the state is failed, with one exception: a write or read error during
  // pairing leaves it at pairing.
  asio::awaitable<std::expected<void, std::string>> connect(std::string host, std::uint16_t port,
                                                           std::string code, std::string client_name);
  void disconnect() override;
  void fail(std::string reason, bool needs_new_code);
  bool send(RemoteRequest request);
  RemoteClientStatus status() const;
  std::optional<UiSnapshot> snapshot() const;
  RemoteClientState state() const;

  // RemoteClientLink
  bool is_watching() const override;
  std::optional<UiSnapshot> latest_snapshot() const override { return snapshot(); }
  bool has_fresh_snapshot() const override;
  bool forward_master_scale(float percent) override;
  bool forward_manual(float left, float right, bool linked) override;
  bool forward_mute() override;
  bool forward_unmute() override;

  struct Session;

 private:
  friend struct Session;
  void set_state(RemoteClientState state);
  void take_line(const std::string& line, std::optional<core::MonoTime>& ping_sent, std::uint64_t generation);
  void session_ended(std::uint64_t generation);

  const std::string identity_;
  const RemoteClientOptions options_;
  std::atomic<std::uint64_t> generation_{0};

  mutable std::shared_mutex state_mutex_;
  std::vector<RemoteProfile> profiles_;
  std::optional<std::string> host_;
  RemoteClientState state_;
  std::optional<float> latency_;

  mutable std::shared_mutex sender_mutex_;
  std::shared_ptr<transport::Sender<RemoteRequest>> sender_;

  mutable std::shared_mutex snapshot_mutex_;
  std::optional<UiSnapshot> snapshot_;
  mutable std::shared_mutex snapshot_time_mutex_;
  std::optional<core::MonoTime> snapshot_time_;
};

}  // namespace bv::daemon
