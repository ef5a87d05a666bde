#pragma once
// The phone-remote server: listens on the remote port, lets in peers on the local network,
// makes each prove itself with the six-digit pairing code shown on this computer, and runs one
// session per paired peer (the live snapshot ten times a second; master scale, manual levels,
// mute, unmute, profile pin and ping acting on the Daemon).
//
// Brute force: a source (`pairing_source`: all of loopback is one) gets at most five wrong codes
// per 300 s. Guessing from many addresses is bounded by the pairing budget: a source's first
// code against the shown code is compared at once (so a phone with the right code pairs on its
// first try), and every further code of a source that guessed wrong waits for a turn of a rate
// all of them share, or is answered uncompared (its codes are slowed) when no turn comes within
// its pairing time. The code stays as shown for as long as the remote runs. Every limit is
// checked again right before each comparison, so parallel connections give no extra guesses.
// Unpaired connections are limited per source and in all (`PairingLimits`): a newcomer past a
// limit takes the place of the oldest connection in its way that has not sent a line, and is
// closed at once only when every one of them is exchanging, so a flood of them can neither take
// the process's descriptors nor keep the phone out. Every read and write has a deadline: a peer
// that never pairs, stops reading or sends an endless line is cut off.
//
// The protocol is clear text; the pairing code only keeps out peers that cannot see this screen.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "bv/core/clock.hpp"
#include "bv/daemon/remote_guard.hpp"
#include "bv/daemon/remote_server_port.hpp"

namespace bv::daemon {

class Daemon;

// Codes of sources that sent a wrong one are slowed: how many wrong codes were answered since the
// code was shown, from how many sources, and whether more sources guessed than are remembered,
// so that the first code of a new source (a phone) is slowed too.
struct RemotePairingSlowed {
  std::uint32_t wrongCodes = 0;
  std::uint32_t sources = 0;
  bool newSourcesSlowed = false;
  friend bool operator==(const RemotePairingSlowed&, const RemotePairingSlowed&) = default;
};

struct RemoteStatus {
  bool enabled = false;
  std::uint16_t port = 0;                 // the configured port the caller passed
  std::optional<std::string> pairingCode;
  std::optional<RemotePairingSlowed> pairingSlowed;  // none while no guessing is slowed
  std::vector<std::string> addresses;     // this computer's local-network IPv4 address, if any
  std::vector<std::string> connectedClients;
  friend bool operator==(const RemoteStatus&, const RemoteStatus&) = default;
};

struct RemoteServerOptions {
  // All IPv4 interfaces; tests bind loopback.
  std::string bind_address = "0.0.0.0";
  std::chrono::nanoseconds pair_timeout = std::chrono::seconds(10);
  // A write that cannot finish in this time (a peer that stopped reading) ends the session.
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds snapshot_interval = std::chrono::milliseconds(100);
  // Profile pins from phones reach the settings file at most this often; the last one always.
  std::chrono::nanoseconds pin_save_spacing = std::chrono::milliseconds(250);
  PairingLimits limits;
  // Kernel send buffer of a session: small, so that a peer that stops reading is noticed soon.
  int send_buffer_bytes = 64 * 1024;
  const core::MonotonicClock* clock = &core::system_monotonic_clock();
  // Which source a peer address counts as; tests let loopback addresses stand for hosts of their
  // own.
  std::function<std::string(std::string_view ip)> source_of = pairing_source;
};

class RemoteServer final : public RemoteServerPort {
 public:
  static constexpr std::string_view kLogTarget = "bv_daemon::remote";

  explicit RemoteServer(RemoteServerOptions options = {});
  ~RemoteServer() override;
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  // The Daemon whose wind the sessions show and steer; held weakly.
  void attach(std::weak_ptr<Daemon> daemon);

  // Makes a new pairing code and listens on `port`; the accept loop and the sessions run on
  // the calling task's executor. Starting a started server succeeds and changes nothing.
  asio::awaitable<std::expected<void, std::string>> start(std::uint16_t port);
  RemoteStatus status(std::uint16_t port) const;

  // RemoteServerPort
  std::string instance_id() const override;
  void start_at_launch(std::uint16_t port, std::function<void(std::string)> failed) override;
  // Ends the accept loop and every paired session (waiting a little for them), forgets the
  // code and the client list, and writes a pin still waiting for its save.
  void stop() override;

  // The port actually bound by the running listener (differs from the configured one only when
  // that was 0).
  std::optional<std::uint16_t> bound_port() const;
  // Wrong codes counted for the source of `ip`, none when it has no entry.
  std::optional<std::uint32_t> failures(const std::string& ip) const;

  struct Shared;

 private:
  static asio::awaitable<std::expected<void, std::string>> start_shared(std::shared_ptr<Shared> shared,
                                                                       std::uint16_t port);
  // Everything stop does but the wait.
  void halt();
  std::shared_ptr<Shared> shared_;
};

// This computer's name for the paired reply: the host name, else /etc/hostname, else
// "This computer".
std::string remote_host_name();
// This computer's local-network IPv4 address as the route to the outside would use it (no
// packet is sent); empty when it has none.
std::vector<std::string> local_addresses();

}  // namespace bv::daemon
