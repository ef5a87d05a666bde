#include "bv/daemon/remote_client.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "bv/core/log.hpp"
#include "bv/daemon/background.hpp"
#include "bv/daemon/remote_protocol_json.hpp"
#include "bv/transport/async/gather.hpp"
#include "bv/transport/async/queue.hpp"
#include "remote_io.hpp"

namespace bv::daemon {

namespace {

using remote_io::kToken;
using remote_io::tcp;
namespace text = remote_client_text;

struct Dialled {
  std::error_code ec;
  std::optional<tcp::socket> socket;
};

// A numeric address as it is, a name resolved; the addresses tried in turn.
asio::awaitable<Dialled> dial(asio::any_io_executor executor, std::string host, std::uint16_t port) {
  std::vector<tcp::endpoint> endpoints;
  std::error_code ec;
  const auto numeric = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(numeric, port);
  } else {
    tcp::resolver resolver(executor);
    auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(port), kToken);
    if (rec) co_return Dialled{rec, std::nullopt};
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  std::error_code last = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    tcp::socket socket(executor);
    auto [cec] = co_await socket.async_connect(endpoint, kToken);
    if (!cec) co_return Dialled{{}, std::move(socket)};
    last = cec;
  }
  co_return Dialled{last, std::nullopt};
}

}  // namespace

float smoothed_latency(std::optional<float> previous, float sample) {
  if (!previous) return sample;
  return *previous + (sample - *previous) * 0.3F;
}

struct RemoteClient::Session {
  // The session with a paired host: requests from the queue first, then the ping timer, then
  // the host's lines.
  static asio::awaitable<void> run(std::shared_ptr<RemoteClient> self, tcp::socket socket,
                                   std::unique_ptr<LineReader> reader, transport::Receiver<RemoteRequest> queue,
                                   std::uint64_t generation) {
    using asio::experimental::awaitable_operators::operator||;
    const auto executor = co_await asio::this_coro::executor;
    const RemoteClientOptions& options = self->options_;
    const core::MonotonicClock& clock = *options.clock;
    transport::Wakeup wake(executor);
    queue.set_waker([wake] { wake.notify(); });
    asio::steady_timer tick(executor);
    tick.expires_at(asio::steady_timer::clock_type::now());
    const auto interval = std::chrono::duration_cast<asio::steady_timer::duration>(options.ping_interval);
    std::optional<core::MonoTime> ping_sent;
    core::MonoTime last_heard = clock.now();

    while (self->generation_.load() == generation) {
      if (std::optional<RemoteRequest> request = queue.try_receive()) {
        const std::string line = encode_line(*request);
        if (co_await remote_io::write_line(socket, line, options.write_timeout)) break;
        continue;
      }
      const auto now = asio::steady_timer::clock_type::now();
      if (now >= tick.expiry()) {
        auto next = tick.expiry() + interval;
        if (next <= now) next = now + interval;
        tick.expires_at(next);
        if (clock.now() - last_heard > options.host_silence) break;
        if (!ping_sent) {
          ping_sent = clock.now();
          const RemoteRequest ping(request::Ping{});
          const std::string line = encode_line(ping);
          if (co_await remote_io::write_line(socket, line, options.write_timeout)) break;
        }
        continue;
      }
      if (auto step = reader->step(options.max_line)) {
        if (!*step || !step->value()) break;
        self->take_line(*step->value(), ping_sent, generation);
        continue;
      }
      auto first = co_await (wake.wait() || tick.async_wait(kToken) ||
                             socket.async_wait(tcp::socket::wait_read, kToken));
      if (first.index() == 2) {
        const remote_io::ReadOutcome read = remote_io::read_available(socket, *reader);
        if (read.error) break;
        if (read.got) last_heard = clock.now();
      }
    }
    bv::log::info(kLogTarget, "remote host connection ended");
    self->session_ended(generation);
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
};

std::shared_ptr<RemoteClient> RemoteClient::with_identity(std::string identity, RemoteClientOptions options) {
  return std::make_shared<RemoteClient>(Key{}, std::move(identity), options);
}

RemoteClient::RemoteClient(Key, std::string identity, RemoteClientOptions options)
    : identity_(std::move(identity)), options_(options) {}

RemoteClient::~RemoteClient() = default;

void RemoteClient::set_state(RemoteClientState state) {
  std::unique_lock lock(state_mutex_);
  state_ = std::move(state);
}

void RemoteClient::fail(std::string reason, bool needs_new_code) {
  set_state(client_state::Failed{std::move(reason), needs_new_code, std::nullopt});
}

void RemoteClient::take_line(const std::string& line, std::optional<core::MonoTime>& ping_sent,
                             std::uint64_t generation) {
  if (is_blank_line(line)) return;
  auto parsed = parse_response(line);
  if (!parsed) return;
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, response::Snapshot>) {
          // A disconnect bumps the generation before it clears these under the same locks, so a
          // line read just before it cannot bring back a snapshot once it has cleared them.
          {
            std::unique_lock lock(snapshot_mutex_);
            if (generation_.load() != generation) return;
            snapshot_ = std::move(r.snapshot);
          }
          std::unique_lock lock(snapshot_time_mutex_);
          if (generation_.load() != generation) return;
          snapshot_time_ = options_.clock->now();
        } else if constexpr (std::is_same_v<R, response::Profiles>) {
          std::unique_lock lock(state_mutex_);
          profiles_ = std::move(r.profiles);
        } else if constexpr (std::is_same_v<R, response::Pong>) {
          if (!ping_sent) return;
          const auto elapsed = options_.clock->now() - *ping_sent;
          ping_sent.reset();
          const float ms = std::chrono::duration<float, std::milli>(elapsed).count();
          std::unique_lock lock(state_mutex_);
          latency_ = smoothed_latency(latency_, ms);
        } else if constexpr (std::is_same_v<R, response::Error>) {
          bv::log::warn(kLogTarget, "remote host reported: " + r.message);
        }
      },
      static_cast<RemoteResponse::variant&>(*parsed));
}

asio::awaitable<std::expected<void, std::string>> RemoteClient::connect(std::string host, std::uint16_t port,
                                                                       std::string code,
                                                                       std::string client_name) {
  using asio::experimental::awaitable_operators::operator||;
  using Result = std::expected<void, std::string>;
  disconnect();
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  const std::string joined = host + ":" + std::to_string(port);
  {
    std::unique_lock lock(state_mutex_);
    state_ = client_state::Connecting{};
    host_ = joined;
  }
  const auto executor = co_await asio::this_coro::executor;
  std::vector<asio::awaitable<Dialled>> attempt;
  attempt.push_back(dial(executor, host, port));
  auto outcome = std::move((co_await transport::gather(std::move(attempt), options_.connect_timeout)).front());
  if (!outcome) {
    fail(std::string(text::kNoResponse), false);
    co_return Result(std::unexpect, joined + " did not respond");
  }
  if (outcome->ec || !outcome->socket) {
    fail(std::string(text::kUnreachable), false);
    co_return Result(std::unexpect, outcome->ec ? outcome->ec.message() : std::string("no connection"));
  }
  tcp::socket socket = std::move(*outcome->socket);
  remote_io::prepare(socket, 0);
  auto reader = std::make_unique<LineReader>(LineReader::Utf8::Strict);
  set_state(client_state::Pairing{});

  // Once pairing has begun, a failure leaves a state the user can act on, never "pairing".
  const auto broken = [&](std::string detail) {
    fail(std::string(text::kCouldNotReach), false);
    return Result(std::unexpect, std::move(detail));
  };
  const RemoteRequest pair(request::Pair{code, client_name});
  const std::string pair_line = encode_line(pair);
  if (const std::error_code ec = co_await remote_io::write_line(socket, pair_line, options_.write_timeout)) {
    co_return broken(ec.message());
  }

  asio::steady_timer deadline(executor);
  deadline.expires_after(options_.pair_timeout);
  std::string line;
  for (;;) {
    if (auto step = reader->step(options_.max_line)) {
      if (!*step) co_return broken(step->error().message);
      if (!step->value()) {
        fail(std::string(text::kClosed), false);
        co_return Result(std::unexpect, "connection closed");
      }
      line = std::move(*step->value());
      break;
    }
    auto first = co_await (socket.async_wait(tcp::socket::wait_read, kToken) || deadline.async_wait(kToken));
    if (first.index() == 1) {
      fail(std::string(text::kPairingTimedOut), false);
      co_return Result(std::unexpect, "pairing timed out");
    }
    const remote_io::ReadOutcome read = remote_io::read_available(socket, *reader);
    if (read.error) co_return broken(read.error.message());
  }

  auto response = parse_response(line);
  if (!response || !(std::holds_alternative<response::Paired>(*response) ||
                     std::holds_alternative<response::Rejected>(*response))) {
    fail(std::string(text::kNotBorvane), false);
    co_return Result(std::unexpect, "unexpected response");
  }
  if (const auto* rejected = std::get_if<response::Rejected>(&*response)) {
    if (remote_text::is_codes_slowed(rejected->reason)) {
      // The host did not compare the code: it wants time or a new code, not another look at this one.
      set_state(client_state::Failed{rejected->reason, false, std::string(client_state::kSlowedKey)});
    } else {
      fail(rejected->reason, true);
    }
    co_return Result(std::unexpect, rejected->reason);
  }
  const response::Paired& paired = std::get<response::Paired>(*response);
  if (!paired.instance.empty() && paired.instance == identity_) {
    set_state(client_state::Failed{std::string(text::kSelf), false, std::string(client_state::kSelfKey)});
    co_return Result(std::unexpect, std::string(text::kSelf));
  }
  if (options_.before_connection_taken) options_.before_connection_taken();
  auto [sender, receiver] = transport::make_queue<RemoteRequest>(kQueueSize);
  bool current = false;
  {
    // One check under the locks a disconnect clears these under: a disconnect or a newer connect
    // that came while this one paired bumped the generation first, so either it is seen here and
    // this one gives way, or it comes after and clears what is set here.
    std::scoped_lock lock(sender_mutex_, state_mutex_);
    current = generation_.load() == generation;
    if (current) {
      state_ = client_state::Connected{paired.host_name, paired.app_version};
      sender_ = std::make_shared<transport::Sender<RemoteRequest>>(std::move(sender));
    }
  }
  if (!current) co_return Result(std::unexpect, "the connection attempt was replaced");
  bv::log::info(kLogTarget, "paired with a Borvane host", {{"host", paired.host_name}});
  runtime::spawn_on(executor, Session::run(shared_from_this(), std::move(socket), std::move(reader),
                                           std::move(receiver), generation));
  co_return Result();
}

void RemoteClient::session_ended(std::uint64_t generation) {
  if (options_.before_session_cleared) options_.before_session_cleared();
  // One check under all three locks: a connect that pairs meanwhile bumps the generation before it
  // sets its own state and sender, so either they come after this clearing or it sees them and
  // leaves them be. The snapshot's time stays: its age goes on counting until a disconnect.
  std::scoped_lock lock(sender_mutex_, snapshot_mutex_, state_mutex_);
  if (generation_.load() != generation) return;
  sender_.reset();
  snapshot_.reset();
  if (!std::holds_alternative<client_state::Failed>(state_)) state_ = client_state::Disconnected{};
}

void RemoteClient::disconnect() {
  generation_.fetch_add(1);
  std::shared_ptr<transport::Sender<RemoteRequest>> sender;
  {
    std::unique_lock lock(sender_mutex_);
    sender = std::move(sender_);
  }
  // Closing the queue wakes the session, which then sees the new generation.
  if (sender) sender->close_queue();
  sender.reset();
  {
    std::unique_lock lock(snapshot_mutex_);
    snapshot_.reset();
  }
  {
    std::unique_lock lock(snapshot_time_mutex_);
    snapshot_time_.reset();
  }
  set_state(client_state::Disconnected{});
}

bool RemoteClient::send(RemoteRequest request) {
  std::shared_lock lock(sender_mutex_);
  if (!sender_) return false;
  return sender_->try_send(std::move(request));
}

RemoteClientState RemoteClient::state() const {
  std::shared_lock lock(state_mutex_);
  return state_;
}

RemoteClientStatus RemoteClient::status() const {
  RemoteClientStatus status;
  {
    std::shared_lock lock(state_mutex_);
    status.state = state_;
    status.host = host_;
    status.latencyMs = latency_;
    status.profiles = profiles_;
  }
  std::shared_lock lock(snapshot_time_mutex_);
  if (snapshot_time_) {
    const auto age = options_.clock->now() - *snapshot_time_;
    status.snapshotAgeMs = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(age).count()));
  }
  return status;
}

bool RemoteClient::has_fresh_snapshot() const {
  std::optional<core::MonoTime> at;
  {
    std::shared_lock lock(snapshot_time_mutex_);
    at = snapshot_time_;
  }
  if (!at || options_.clock->now() - *at >= kSnapshotLife) return false;
  std::shared_lock lock(snapshot_mutex_);
  return snapshot_.has_value();
}

std::optional<UiSnapshot> RemoteClient::snapshot() const {
  std::optional<core::MonoTime> at;
  {
    std::shared_lock lock(snapshot_time_mutex_);
    at = snapshot_time_;
  }
  if (!at || options_.clock->now() - *at >= kSnapshotLife) return std::nullopt;
  std::shared_lock lock(snapshot_mutex_);
  return snapshot_;
}

bool RemoteClient::is_watching() const {
  std::shared_lock lock(state_mutex_);
  return std::holds_alternative<client_state::Connected>(state_);
}

bool RemoteClient::forward_master_scale(float percent) {
  return send(RemoteRequest(request::SetMasterScale{percent}));
}
bool RemoteClient::forward_manual(float left, float right, bool linked) {
  return send(RemoteRequest(request::SetManual{left, right, linked}));
}
bool RemoteClient::forward_mute() { return send(RemoteRequest(request::Mute{})); }
bool RemoteClient::forward_unmute() { return send(RemoteRequest(request::Unmute{})); }

}  // namespace bv::daemon
