/*
 * Runs the listening side of the phone remote: it opens the port, admits private IPv4 peers
 * through the pairing gate and spawns a session coroutine for each one admitted. Loop and sessions
 * hold one Shared object by shared_ptr, so they may outlive the RemoteServer. A start subscribes
 * to the generation counter and halt raises it, which is how running coroutines learn that their
 * run is over. Spacing out the writes of pinned profiles and finding the host name and local
 * address are done here too.
 */
#include "bv/daemon/remote_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "bv/core/log.hpp"
#include "bv/core/profile_id.hpp"
#include "bv/daemon/background.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/support/file.hpp"
#include "remote_shared.hpp"

namespace bv::daemon {

namespace {

using remote_io::kToken;
using remote_io::tcp;

constexpr std::string_view kRandomUnavailable =
    "this computer's random number generator is unavailable, so a pairing code cannot be issued";
// How long stop waits for the accept loop and the paired sessions to notice it.
constexpr std::chrono::seconds kStopWait{2};
// After an accept error (out of descriptors, say) the loop pauses rather than spin.
constexpr std::chrono::milliseconds kAcceptErrorPause{50};

// A listener on `address`:`port` with close-on-exec set from the start.
std::expected<tcp::acceptor, std::error_code> listen_on(const asio::any_io_executor& executor,
                                                        const std::string& address, std::uint16_t port) {
  std::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return std::unexpected(ec);
  const tcp::endpoint endpoint(ip, port);
  // Made by hand because SOCK_CLOEXEC sets the flag atomically, leaving no moment in which a child
  // process could inherit the socket.
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  tcp::acceptor acceptor(executor);
  acceptor.assign(endpoint.protocol(), fd, ec);
  // A failed assign leaves the descriptor with this function, so it is closed here; after success
  // the acceptor closes it.
  if (ec) {
    ::close(fd);
    return std::unexpected(ec);
  }
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Without this, accept could block the executor's thread when the waiting peer has gone by the
  // time it is called.
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(ec);
  return acceptor;
}

asio::awaitable<void> accept_loop(std::shared_ptr<RemoteServer::Shared> shared, tcp::acceptor acceptor,
                                  std::uint64_t generation, std::shared_ptr<transport::Wakeup> wake) {
  using asio::experimental::awaitable_operators::operator||;
  const TaskCount counted(shared);
  const auto executor = co_await asio::this_coro::executor;
  // The wake-up only cuts the wait short; this comparison decides whether the loop goes on.
  while (shared->generation.value() == generation) {
    auto first = co_await (acceptor.async_wait(tcp::acceptor::wait_read, kToken) || wake->wait());
    if (first.index() == 1) continue;
    std::error_code ec;
    tcp::socket socket = acceptor.accept(ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) {
      asio::steady_timer pause(executor, kAcceptErrorPause);
      co_await pause.async_wait(kToken);
      continue;
    }
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) continue;
    std::string ip = peer.address().to_string();
    const std::string peer_text = ip + ":" + std::to_string(peer.port());
    // The is_v4 test must come first, because to_v4 throws for an IPv6 address.
    if (!peer.address().is_v4() || !is_private(peer.address().to_v4().to_uint())) {
      shared->refusals.non_local(ip, peer_text);
      continue;
    }
    PeerOrigin origin{.ip = std::move(ip), .source = {}, .text = peer_text};
    origin.source = shared->options.source_of(origin.ip);
    auto evicted = std::make_shared<transport::Wakeup>(executor);
    // The gate's callback gets a weak reference only: once the session is gone, a late eviction
    // call does nothing.
    const PairingGate::Admission admission =
        shared->gate.enter(origin.source, [weak = std::weak_ptr(evicted)] {
          if (const auto wake = weak.lock()) wake->notify();
        });
    if (admission.refusal) {
      shared->refusals.refused(*admission.refusal, origin.source, peer_text);
      continue;
    }
    if (admission.evicted) shared->refusals.evicted(*admission.crowded, origin.source, *admission.evicted);
    remote_io::prepare(socket, shared->options.send_buffer_bytes);
    runtime::spawn_on(executor, run_session(shared, std::move(socket), std::move(origin), admission.ticket,
                                            std::move(evicted)));
  }
  bv::log::info(RemoteServer::kLogTarget, "remote server stopped");
  std::error_code ignored;
  acceptor.close(ignored);
  shared->bound_port.store(-1);
}

}  // namespace

RemoteServer::RemoteServer(RemoteServerOptions options)
    : shared_(std::make_shared<Shared>(std::move(options))) {
  shared_->instance = core::new_profile_id().value_or(std::string());
}

// Not waiting: the last owner may be one of the sessions.
RemoteServer::~RemoteServer() { halt(); }

// Held weakly so the server does not keep the Daemon alive; sessions lock it for each use and end
// once it is gone.
void RemoteServer::attach(std::weak_ptr<Daemon> daemon) {
  std::lock_guard lock(shared_->daemon_mutex);
  shared_->daemon = std::move(daemon);
}

std::string RemoteServer::instance_id() const { return shared_->instance; }

asio::awaitable<std::expected<void, std::string>> RemoteServer::start(std::uint16_t port) {
  co_return co_await start_shared(shared_, port);
}

// Works on the shared state instead of this, so a start spawned at launch may finish after the
// RemoteServer is destroyed. On failure the code is withdrawn and enabled is cleared, so a later
// start can try again.
asio::awaitable<std::expected<void, std::string>> RemoteServer::start_shared(std::shared_ptr<Shared> shared,
                                                                            std::uint16_t port) {
  Shared& s = *shared;
  // The exchange lets one caller through; a second start while enabled reports success and ignores
  // its port.
  if (s.enabled.exchange(true)) co_return std::expected<void, std::string>{};
  const auto executor = co_await asio::this_coro::executor;
  const auto fail = [&](std::string error) -> std::expected<void, std::string> {
    // No code is shown for a server that is not running.
    s.gate.set_code(std::nullopt);
    s.enabled.store(false);
    return std::unexpected(std::move(error));
  };
  std::optional<std::string> code = generate_code();
  if (!code) co_return fail(std::string(kRandomUnavailable));
  s.gate.set_code(std::move(code));
  auto wake = std::make_shared<transport::Wakeup>(executor);
  // Subscribed before the port opens, so a halt while the listener is being set up makes the new
  // loop end at its first check.
  const std::uint64_t generation = s.generation.subscribe(wake);
  auto listener = listen_on(executor, s.options.bind_address, port);
  if (!listener) co_return fail(fmt::format("could not listen on port {}: {}", port, listener.error().message()));
  std::error_code ec;
  const tcp::endpoint bound = listener->local_endpoint(ec);
  s.bound_port.store(ec ? -1 : bound.port());
  bv::log::info(kLogTarget, "remote server listening", {{"port", std::to_string(port)}});
  runtime::spawn_on(executor, accept_loop(shared, std::move(*listener), generation, std::move(wake)));
  co_return std::expected<void, std::string>{};
}

void RemoteServer::start_at_launch(std::uint16_t port, std::function<void(std::string)> failed) {
  // Takes its values as parameters because those are moved into the coroutine frame; captures
  // would die with the lambda when this function returns.
  auto task = [](std::shared_ptr<Shared> shared, std::uint16_t p,
                 std::function<void(std::string)> on_failure) -> asio::awaitable<void> {
    auto started = co_await start_shared(std::move(shared), p);
    if (!started && on_failure) on_failure(started.error());
  };
  runtime::spawn(task(shared_, port, std::move(failed)));
}

// Signals without waiting. The raise wakes the accept loop and the subscribed sessions, the code
// is withdrawn, and a pin still waiting for its timer is written now.
void RemoteServer::halt() {
  Shared& s = *shared_;
  s.generation.raise();
  s.gate.set_code(std::nullopt);
  {
    std::lock_guard lock(s.clients_mutex);
    s.clients.clear();
  }
  s.enabled.store(false);
  s.pins.flush();
}

// Blocks the calling thread for at most kStopWait after the halt. Tasks still running then keep
// Shared alive through their own pointers.
void RemoteServer::stop() {
  halt();
  Shared& s = *shared_;
  std::unique_lock lock(s.tasks_mutex);
  (void)s.tasks_done.wait_for(lock, kStopWait, [&] { return s.tasks == 0; });
}

// Echoes the port it is given, not the bound one. The parts are read one after another rather than
// under one lock, so the result may mix moments.
RemoteStatus RemoteServer::status(std::uint16_t port) const {
  const Shared& s = *shared_;
  RemoteStatus status;
  status.enabled = s.enabled.load();
  status.port = port;
  status.pairingCode = s.gate.code();
  if (const auto slowing = s.gate.slowing()) {
    const auto count = [](std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); };
    status.pairingSlowed = RemotePairingSlowed{.wrongCodes = count(slowing->wrong_codes),
                                               .sources = count(slowing->sources),
                                               .newSourcesSlowed = slowing->new_sources_slowed};
  }
  status.addresses = local_addresses();
  std::lock_guard clients_lock(s.clients_mutex);
  status.connectedClients = s.clients;
  return status;
}

std::optional<std::uint16_t> RemoteServer::bound_port() const {
  const int port = shared_->bound_port.load();
  if (port < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::optional<std::uint32_t> RemoteServer::failures(const std::string& ip) const {
  return shared_->gate.failures(shared_->options.source_of(ip));
}

// ---- Pins --------------------------------------------------------------------------------------

void PinSaver::write(Daemon& daemon, std::optional<std::string> profile_id) {
  // The result of saving is not the phone's business; the Daemon logs a failure.
  (void)daemon.update_profiles([&](core::ProfileStore& store) { store.pinnedProfileId = profile_id; });
}

// Writes at once if the spacing has passed, the one case that returns true; otherwise the newest
// pin waits for a timer. With a spacing of 1000 ms and pins at 0, 200 and 500 ms, the first is
// written at once, the second sets a timer for 800 ms and the third replaces the second, so the
// write at 1000 ms saves the third.
bool PinSaver::submit(const std::shared_ptr<Daemon>& daemon, std::optional<std::string> profile_id,
                      const asio::any_io_executor& executor, std::shared_ptr<void> owner) {
  std::unique_lock lock(mutex_);
  const core::MonoTime now = clock_->now();
  if (!scheduled_ && (!last_write_ || now - *last_write_ >= spacing_)) {
    last_write_ = now;
    lock.unlock();
    write(*daemon, std::move(profile_id));
    return true;
  }
  // The outer optional says that a write is due; an empty inner one is a real request to clear the
  // pin.
  pending_ = std::move(profile_id);
  pending_daemon_ = daemon;
  if (scheduled_) return false;
  scheduled_ = true;
  // last_write_ has a value here: without one, and with no timer set, the branch above would have
  // returned.
  const auto wait = spacing_ - (now - *last_write_);
  lock.unlock();
  auto timer = std::make_shared<asio::steady_timer>(executor, wait);
  // The handler holds the timer and the owner, so neither the wait nor this object ends before
  // flush has run.
  timer->async_wait([this, timer, owner = std::move(owner)](std::error_code) { flush(); });
  return false;
}

void PinSaver::flush() {
  std::unique_lock lock(mutex_);
  scheduled_ = false;
  if (!pending_) return;
  std::optional<std::string> pin = std::move(*pending_);
  // A moved-from optional still counts as set, so it needs the reset to stop a second flush from
  // writing.
  pending_.reset();
  std::shared_ptr<Daemon> daemon = pending_daemon_.lock();
  last_write_ = clock_->now();
  lock.unlock();
  if (daemon) write(*daemon, std::move(pin));
}

// ---- This computer -----------------------------------------------------------------------------

std::string remote_host_name() {
  const auto trimmed = [](std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
  };
  std::array<char, 256> name{};
  // The last byte is never handed out, so the zero-filled array ends in a null even for a cut-off
  // name.
  if (::gethostname(name.data(), name.size() - 1) == 0) {
    std::string text = trimmed(std::string(name.data()));
    if (!text.empty()) return text;
  }
  if (auto file = support::read_file("/etc/hostname", 4096)) {
    std::string text = trimmed(*file);
    if (!text.empty()) return text;
  }
  return "This computer";
}

std::vector<std::string> local_addresses() {
  // Connecting a UDP socket only chooses the route; nothing is sent. The address is one of the
  // documentation range, so it names no real host either.
  asio::io_context context;
  asio::ip::udp::socket socket(context);
  std::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (!ec) socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (!ec) socket.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("192.0.2.1"), 80), ec);
  if (ec) return {};
  const asio::ip::udp::endpoint local = socket.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return {};
  // Only a private address is listed, in line with the accept loop, which takes private peers
  // only.
  if (!is_private(local.address().to_v4().to_uint())) return {};
  return {local.address().to_string()};
}

}  // namespace bv::daemon
