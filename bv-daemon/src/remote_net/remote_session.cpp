// One connection to the phone-remote server: the pairing phase (one line within the limit),
// then the paired phase (a snapshot per interval, requests carried out on the Daemon).

#include <algorithm>
#include <cmath>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/remote_protocol_json.hpp"
#include "remote_shared.hpp"

namespace bv::daemon {

namespace {

using remote_io::kToken;
using remote_io::tcp;
using Shared = RemoteServer::Shared;
constexpr std::string_view kTarget = RemoteServer::kLogTarget;

// Releases the connection's unpaired place once, at pairing or at the end.
class UnpairedSlot {
 public:
  UnpairedSlot(std::shared_ptr<Shared> shared, std::uint64_t ticket) : shared_(std::move(shared)), ticket_(ticket) {}
  ~UnpairedSlot() { release(); }
  UnpairedSlot(const UnpairedSlot&) = delete;
  UnpairedSlot& operator=(const UnpairedSlot&) = delete;
  void release() {
    // A null shared_ marks the place as given back, so the destructor after an early release does
    // nothing.
    if (!shared_) return;
    shared_->gate.leave(ticket_);
    shared_.reset();
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::uint64_t ticket_;
};

// Holds the session place a right code took, until the session ends.
class SessionPlace {
 public:
  // Build this only after the gate has accepted the code: the destructor reports an ended session
  // without checking, so making it on a refused path would give back a place nobody took.
  explicit SessionPlace(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~SessionPlace() { shared_->gate.session_ended(); }
  SessionPlace(const SessionPlace&) = delete;
  SessionPlace& operator=(const SessionPlace&) = delete;

 private:
  std::shared_ptr<Shared> shared_;
};

// The paired-phase requests, carried out with the Daemon's local operations.
std::optional<RemoteResponse> apply(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Daemon>& daemon,
                                    const RemoteRequest& request, const asio::any_io_executor& executor) {
  // An empty result means that the caller sends no reply line for this request.
  Daemon& d = *daemon;
  return std::visit(
      [&](const auto& r) -> std::optional<RemoteResponse> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, request::Pair>) {
          return RemoteResponse(response::Error{std::string(remote_text::kAlreadyPaired)});
        } else if constexpr (std::is_same_v<R, request::SetMasterScale>) {
          // std::clamp does not catch NaN, so NaN is dropped first, and infinities with it; finite
          // values are held to 0 to 200.
          if (!std::isfinite(r.value)) return std::nullopt;
          core::WindSettings settings = d.wind_settings();
          settings.masterScale = std::clamp(r.value, 0.0F, 200.0F);
          d.apply_wind_settings_local(std::move(settings), std::nullopt);
          return std::nullopt;
        } else if constexpr (std::is_same_v<R, request::SetManual>) {
          // Unlike the scale, a value that is not finite becomes 0 here instead of dropping the
          // request: left 150 and right NaN give 100 and 0.
          const auto level = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0F, 100.0F) : 0.0F; };
          d.set_control_mode_local(ControlMode(control::Manual{level(r.left), level(r.right), r.linked}));
          return std::nullopt;
        } else if constexpr (std::is_same_v<R, request::Mute>) {
          d.set_control_mode_local(ControlMode(control::Disabled{}));
          return std::nullopt;
        } else if constexpr (std::is_same_v<R, request::Unmute>) {
          d.set_control_mode_local(ControlMode(control::Telemetry{}));
          return std::nullopt;
        } else if constexpr (std::is_same_v<R, request::PinProfile>) {
          (void)shared->pins.submit(daemon, r.profile_id, executor, shared);
          // The pin may still be waiting in PinSaver, so the reply lists the profiles and which
          // one is active, not whether the pin was saved.
          const std::optional<std::string> active = d.snapshot().activeProfileId;
          response::Profiles list;
          for (const core::Profile& profile : d.profiles().profiles) {
            list.profiles.push_back(RemoteProfile{profile.id, profile.name, active && *active == profile.id});
          }
          return RemoteResponse(std::move(list));
        } else {
          return RemoteResponse(response::Pong{});
        }
      },
      static_cast<const RemoteRequest::variant&>(request));
}

std::string reply_line(std::string_view reason) {
  const RemoteResponse rejected(response::Rejected{std::string(reason)});
  return encode_line(rejected);
}

// The paired phase; ends when the peer leaves, a read or write fails or the server stops.
asio::awaitable<void> paired_phase(std::shared_ptr<Shared> shared, tcp::socket& socket, LineReader& reader,
                                   std::uint64_t generation, std::shared_ptr<transport::Wakeup> wake,
                                   const std::string& label) {
  using asio::experimental::awaitable_operators::operator||;
  // socket, reader and label are references into run_session's frame; they stay valid because
  // run_session awaits this coroutine to its end.
  const auto executor = co_await asio::this_coro::executor;
  const auto interval = shared->options.snapshot_interval;
  const auto limit = shared->options.write_timeout;
  asio::steady_timer tick(executor);
  // Already due, so the first snapshot goes out at once instead of after one interval.
  tick.expires_at(asio::steady_timer::clock_type::now());
  for (;;) {
    // Lines already read come first, in arrival order.
    bool ended = false;
    while (auto step = reader.step(kMaxRequestLine)) {
      // An error or an ended connection stops the session; no step at all means that no whole line
      // is left in the reader.
      if (!*step || !step->value()) {
        ended = true;
        break;
      }
      const std::string& line = *step->value();
      if (is_blank_line(line)) continue;
      std::optional<RemoteResponse> answer;
      auto request = parse_request(line);
      // A line that does not parse gets an error reply and the session goes on, whereas in the
      // pairing phase it ends the connection.
      if (!request) {
        answer = RemoteResponse(response::Error{std::string(remote_text::kRequestNotUnderstood)});
      } else {
        // Locked for this one request and let go before the reply is written, so a slow phone does
        // not keep the Daemon alive.
        std::shared_ptr<Daemon> daemon = shared->lock_daemon();
        if (!daemon) co_return;
        answer = apply(shared, daemon, *request, executor);
      }
      if (answer) {
        const std::string out = encode_line(*answer);
        // Each reply is written before the next line is handled, so replies leave in the order of
        // their requests.
        if (co_await remote_io::write_line(socket, out, limit)) co_return;
      }
    }
    if (ended) co_return;
    // Checked ahead of each wait, so a halt is seen even if it came while a line was being
    // handled. When the wake-up wins below, no branch matches and the loop comes back here.
    if (shared->generation.value() != generation) {
      bv::log::info(kTarget, "closing session: remote switched off", {{"client", label}});
      co_return;
    }
    auto first = co_await (socket.async_wait(tcp::socket::wait_read, kToken) || tick.async_wait(kToken) ||
                           wake->wait());
    if (first.index() == 0) {
      // The bytes are parsed at the top of the loop; the end of the connection also shows up
      // there, as it is not reported as an error.
      const remote_io::ReadOutcome read = remote_io::read_available(socket, reader);
      if (read.error) co_return;
    } else if (first.index() == 1) {
      const auto now = asio::steady_timer::clock_type::now();
      // Counted from the planned time, not from now, so small delays do not add up. With an
      // interval of 100 ms and a tick planned at 1000 ms, running at 1030 plans 1100, while
      // running at 1250 plans 1350.
      auto next = tick.expiry() + std::chrono::duration_cast<asio::steady_timer::duration>(interval);
      // Ticks that fell behind are skipped, not made up.
      if (next <= now) next = now + std::chrono::duration_cast<asio::steady_timer::duration>(interval);
      tick.expires_at(next);
      std::shared_ptr<Daemon> daemon = shared->lock_daemon();
      if (!daemon) co_return;
      const RemoteResponse snapshot(response::Snapshot{daemon->snapshot()});
      daemon.reset();
      const std::string out = encode_line(snapshot);
      if (co_await remote_io::write_line(socket, out, limit)) co_return;
    }
  }
}

void remove_one_label(Shared& shared, const std::string& label) {
  std::lock_guard lock(shared.clients_mutex);
  // Two sessions may share a label; this one's end takes away one entry only.
  const auto it = std::find(shared.clients.begin(), shared.clients.end(), label);
  // The label may be missing because halt clears the list; then there is nothing to do.
  if (it != shared.clients.end()) shared.clients.erase(it);
}

}  // namespace

// Takes one connection from its first line to its close. It waits for a pair request, has the gate
// judge the code, waits for a turn if the gate asks for one, and hands over to paired_phase when
// the code is right. Until then the ticket stands for an unpaired place, and each early co_return
// gives it back through slot. The deadline timer runs on through the pairing waits, so time spent
// on a slow first line is not available for a turn.
asio::awaitable<void> run_session(std::shared_ptr<Shared> shared, tcp::socket socket, PeerOrigin origin,
                                  std::uint64_t ticket, std::shared_ptr<transport::Wakeup> evicted) {
  using asio::experimental::awaitable_operators::operator||;
  const auto executor = co_await asio::this_coro::executor;
  const std::string& ip = origin.ip;
  const std::string& peer = origin.text;
  UnpairedSlot slot(shared, ticket);
  LineReader reader;
  const auto limit = shared->options.write_timeout;
  const auto ended_with = [&](const std::string& error) {
    bv::log::debug(kTarget, fmt::format("remote client ended: {}", error), {{"peer", peer}});
  };

  // Pairing: one line within the limit, counted from the start of the session, and the code's
  // answer by then too.
  asio::steady_timer deadline(executor);
  // Two clocks carry one limit: this timer ends the waits here, while pairing_ends tells the gate,
  // on the options' clock, when the pairing time is over.
  deadline.expires_after(shared->options.pair_timeout);
  const core::MonoTime pairing_ends =
      core::saturating_deadline(shared->options.clock->now(), shared->options.pair_timeout);
  std::optional<std::string> first_line;
  for (;;) {
    if (auto step = reader.step(kMaxRequestLine)) {
      if (!*step) {
        ended_with(step->error().message);
        co_return;
      }
      if (!step->value()) co_return;  // the connection ended first
      // A line that came with the eviction is not answered: the place is the newcomer's.
      if (!shared->gate.line_arrived(ticket)) co_return;
      first_line = std::move(*step->value());
      break;
    }
    // Woken when its place went to a newcomer (the gate no longer holds it); other wake-ups are
    // spurious.
    auto first = co_await (socket.async_wait(tcp::socket::wait_read, kToken) || deadline.async_wait(kToken) ||
                           evicted->wait());
    if (first.index() == 1) {
      bv::log::debug(kTarget, "dropped a connection that never paired", {{"peer", peer}});
      co_return;
    }
    if (first.index() == 2) {
      if (!shared->gate.holds(ticket)) co_return;
      continue;
    }
    const remote_io::ReadOutcome read = remote_io::read_available(socket, reader);
    if (read.error) {
      ended_with(read.error.message());
      co_return;
    }
  }

  auto request = parse_request(*first_line);
  // A request of another kind is told to pair first; a line that does not parse is told it was not
  // understood.
  if (!request || !std::holds_alternative<request::Pair>(*request)) {
    const std::string out = reply_line(request ? remote_text::kPairFirst : remote_text::kNotUnderstood);
    (void)co_await remote_io::write_line(socket, out, limit);
    co_return;
  }
  const request::Pair& pair = std::get<request::Pair>(*request);

  // Subscribed before the code is checked: a stop in between ends this session at once.
  auto wake = std::make_shared<transport::Wakeup>(executor);
  const std::uint64_t generation = shared->generation.subscribe(wake);
  PairingGate::Verdict verdict = shared->gate.check(ticket, pair.code, pairing_ends);
  if (verdict.slowing) {
    bv::log::warn(kTarget, "many wrong pairing codes: further codes from sources that sent one are slowed",
                  {{"wrong_codes", verdict.slowing->wrong_codes},
                   {"sources", verdict.slowing->sources},
                   {"from", fmt::format("{}", fmt::join(verdict.slowing->named, ","))}});
  }
  // Its turn lies within its pairing time (the gate saw to that), so this wait ends by then; the
  // pairing deadline and a stop end it too.
  if (verdict.outcome == PairingGate::Verdict::Outcome::wait) {
    const auto left = verdict.turn - shared->options.clock->now();
    bv::log::debug(kTarget, "a code from a source that guessed wrong waits for its turn",
                   {{"peer", peer}, {"wait_ms", std::chrono::ceil<std::chrono::milliseconds>(left).count()}});
  }
  while (verdict.outcome == PairingGate::Verdict::Outcome::wait) {
    asio::steady_timer turn(executor);
    turn.expires_after(verdict.turn - shared->options.clock->now());
    const auto first = co_await (turn.async_wait(kToken) || deadline.async_wait(kToken) || wake->wait());
    // Past the deadline or after a stop the connection closes without a reply.
    if (first.index() != 0) co_return;
    // The gate is asked again once the turn has come; should it answer with another wait, the loop
    // goes round with the new turn.
    verdict = shared->gate.take_turn(ticket, pair.code);
  }
  if (verdict.outcome == PairingGate::Verdict::Outcome::refused) {
    shared->refusals.refused(verdict.refusal, origin.source, peer);
    co_return;
  }
  if (verdict.outcome == PairingGate::Verdict::Outcome::slowed) {
    shared->refusals.not_compared(peer);
    const std::string out =
        reply_line(verdict.every_address ? remote_text::kCodesSlowedEveryAddress : remote_text::kCodesSlowed);
    (void)co_await remote_io::write_line(socket, out, limit);
    co_return;
  }
  if (verdict.outcome == PairingGate::Verdict::Outcome::wrong) {
    const std::string out = reply_line(remote_text::kWrongCode);
    (void)co_await remote_io::write_line(socket, out, limit);
    co_return;
  }
  // The outcomes handled above leave only the right code. The session place it took is now held by
  // an object, so each exit below returns it.
  const SessionPlace place(shared);
  slot.release();

  // Only from here does stop wait for this session; a connection still pairing does not hold it
  // up.
  const TaskCount counted(shared);
  const std::string label = pair.client_name + " (" + ip + ")";
  {
    std::lock_guard lock(shared->clients_mutex);
    // A halt between the code check and this line does not strand the entry: paired_phase sees
    // that the generation has moved on, and the label is removed after it returns.
    shared->clients.push_back(label);
  }
  bv::log::info(kTarget, "remote client paired", {{"client", label}});
  const RemoteResponse paired(response::Paired{remote_host_name(), "0.6.0", shared->instance});
  const std::string out = encode_line(paired);
  if (const std::error_code ec = co_await remote_io::write_line(socket, out, limit)) {
    // This exit passes by the removal below, so it takes the label out itself.
    remove_one_label(*shared, label);
    bv::log::info(kTarget, "remote client disconnected", {{"client", label}});
    ended_with(ec.message());
    co_return;
  }
  co_await paired_phase(shared, socket, reader, generation, std::move(wake), label);
  remove_one_label(*shared, label);
  bv::log::info(kTarget, "remote client disconnected", {{"client", label}});
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace bv::daemon
