#include "bv/link/link.hpp"

#include <chrono>

#include <fmt/format.h>

#include "bv/core/log.hpp"
#include "bv/protocol/device_records.hpp"
#include "link_context.hpp"
#include "link_writer.hpp"

namespace bv::link {
using transport::DeviceTransport;
using transport::TransportError;
using transport::TransportResult;
using transport::Wakeup;
namespace error = transport::error;

namespace {

using namespace std::chrono_literals;
using detail::LinkContext;

constexpr std::string_view kTarget = "bv_transport::link";
constexpr auto kHandshakeTimeout = 3s;
constexpr auto kHelloResend = 400ms;
constexpr auto kFanRepeat = 100ms;
constexpr auto kHeartbeatInterval = 200ms;
constexpr auto kStatsInterval = 250ms;
// A controller answers every heartbeat: this long without a single byte while heartbeats went
// out means it is gone (powered off, hung), whatever the connection still says.
constexpr auto kSilenceLimit = transport::kDeadLinkBound;
constexpr int kIdlePollsBeforeResync = 5;

TransportResult<void> io_error(std::string text) {
  return std::unexpected(TransportError(error::Io{std::move(text)}));
}

core::DeviceIdentity identity_of(const protocol::HelloAck& ack) {
  core::DeviceIdentity id;
  const bool six = (ack.device_features & protocol::kFeatureSixOutputs) != 0;
  id.otaSupported = (ack.device_features & protocol::kFeatureOta) != 0;
  id.fanChannels = static_cast<std::uint8_t>(six ? 6 : 2);
  id.deviceId = ack.device_id;
  id.firmwareVersion = ack.firmware_version;
  id.hardwareVersion = ack.hardware_version;
  id.protocolVersion = ack.protocol_version;
  id.product = "Borvane Controller";
  id.chip = ack.chip;
  return id;
}

// The message of a command that is one request to the controller and nothing else.
std::optional<protocol::Message> plain_request(const LinkCommand& command) {
  using namespace link_command;
  if (std::holds_alternative<RequestConfig>(command)) return protocol::GetConfig{};
  if (const auto* c = std::get_if<SetConfig>(&command)) {
    protocol::SetConfig msg;
    static_cast<protocol::DeviceConfigMsg&>(msg) = protocol::config_to_msg(c->config);
    return msg;
  }
  if (std::holds_alternative<SelfTest>(command)) return protocol::SelfTest{};
  if (std::holds_alternative<ScanWifi>(command)) return protocol::WifiScan{};
  if (std::holds_alternative<ForgetWifi>(command)) return protocol::ForgetWifi{};
  if (std::holds_alternative<RefreshWifi>(command)) return protocol::GetWifiState{};
  return std::nullopt;
}

class Link {
 public:
  Link(std::shared_ptr<DeviceTransport> transport, LinkCommandReceiver& commands,
       const LinkEventSender& events, const core::MonotonicClock& clock, Wakeup wakeup,
       const asio::any_io_executor& executor)
      : commands_(commands),
        ctx_{transport, {}, detail::LinkReader(transport, wakeup), events, clock, false},
        writer_(transport, wakeup, executor),
        stats_(clock),
        wakeup_(std::move(wakeup)) {}

  asio::awaitable<TransportResult<void>> run() {
    co_await state(core::ConnectionState::Connecting);
    if (auto connected = co_await transport().connect(); !connected) co_return connected;
    co_await state(core::ConnectionState::Handshaking);
    // The first rate window starts now: the time the connect took is not link time.
    stats_ = StatsTracker(ctx_.clock);

    auto identity = co_await handshake();
    if (!identity) co_return std::unexpected(identity.error());

    const LinkEvent identified = link_event::Identified{*identity};
    co_await ctx_.report(identified);
    co_await state(core::ConnectionState::Connected);
    // From here on every failure goes through the closing steps, so the controller is
    // disconnected and the last state reported is never "connected".
    const protocol::GetConfig get_config;
    if (auto sent = send(get_config); !sent) co_return co_await finish(sent);
    const protocol::GetWifiState get_wifi_state;
    if (auto sent = send(get_wifi_state); !sent) co_return co_await finish(sent);
    const auto ended = co_await main_loop();
    co_return co_await finish(ended);
  }

 private:
  DeviceTransport& transport() { return *ctx_.transport; }
  core::MonoTime now() const { return ctx_.clock.now(); }

  // Coroutines here are handed named values only (bv/transport/async/rules.hpp).
  asio::awaitable<void> state(core::ConnectionState s) {
    const LinkEvent event = link_event::State{s};
    co_await ctx_.report(event);
  }

  // Queues one frame for the writer (bv-link/src/link_writer.hpp); the statistics count it once
  // it is written.
  TransportResult<void> send(const protocol::Message& message) {
    auto frame = protocol::encode(message);
    if (!frame) return io_error(protocol::text(frame.error()));
    writer_.send(std::move(*frame));
    return {};
  }

  // Counts what the writer wrote; a write that failed ends the link.
  TransportResult<void> check_writer() {
    stats_.on_tx(writer_.take_written());
    if (const auto& failed = writer_.failure()) return std::unexpected(*failed);
    return {};
  }

  asio::awaitable<TransportResult<core::DeviceIdentity>> handshake() {
    auto hello = protocol::encode(protocol::host_hello());
    if (!hello) co_return std::unexpected(TransportError(error::Io{protocol::text(hello.error())}));
    writer_.send(*hello);
    const auto deadline = now() + kHandshakeTimeout;
    auto next_resend = now() + kHelloResend;
    std::array<std::uint8_t, detail::kLinkReadBuffer> buffer{};
    bool answered = false;
    while (now() < deadline) {
      if (auto written = check_writer(); !written) co_return std::unexpected(written.error());
      // A hello that is still being written is not sent again behind itself.
      if (now() >= next_resend && writer_.idle()) {
        ctx_.decoder.clear_buffer();
        writer_.send(*hello);
        next_resend = now() + kHelloResend;
      }
      auto read = co_await transport().recv(buffer, detail::kLinkReadTimeout);
      if (!read) co_return std::unexpected(read.error());
      if (*read == 0) continue;
      answered = true;
      stats_.on_rx();
      std::optional<core::DeviceIdentity> identity;
      for (const auto& message : ctx_.decoder.push(std::span(buffer.data(), *read))) {
        if (const auto* e = std::get_if<protocol::Error>(&message); e && e->code == 1) {
          co_await transport().disconnect();
          co_return std::unexpected(TransportError(error::ProtocolMismatch{1, std::nullopt}));
        }
        const auto* ack = std::get_if<protocol::HelloAck>(&message);
        if (ack == nullptr) continue;
        if (ack->protocol_version != protocol::kProtocolVersion) {
          co_await transport().disconnect();
          co_return std::unexpected(TransportError(error::ProtocolMismatch{1, ack->protocol_version}));
        }
        identity = identity_of(*ack);
        six_outputs_ = (ack->device_features & protocol::kFeatureSixOutputs) != 0;
        bv::log::info(kTarget, "controller identified",
                      {{"device", ack->device_id},
                       {"fw", ack->firmware_version},
                       {"tach", (ack->device_features & protocol::kFeatureTach) != 0},
                       {"ota", (ack->device_features & protocol::kFeatureOta) != 0}});
        // Answers to resent greetings can arrive together: the first one identifies the link.
        break;
      }
      if (identity) co_return *identity;
    }
    co_await transport().disconnect();
    co_return std::unexpected(TransportError(error::HandshakeFailed{.unanswered = !answered}));
  }

  enum class Next { Continue, SkipHousekeeping, End };

  asio::awaitable<TransportResult<void>> main_loop() {
    const auto start = now();
    main_start_ = start;
    last_rx_ = start;
    last_fan_ = start;
    last_heartbeat_ = start;
    last_report_ = start;
    const auto executor = co_await asio::this_coro::executor;
    commands_.set_waker([w = wakeup_] { w.notify(); });
    while (true) {
      if (auto written = check_writer(); !written) co_return written;
      ctx_.reader.start(executor);
      Next next = Next::Continue;
      if (auto command = commands_.try_receive()) {
        auto handled = co_await handle_command(std::move(*command), next);
        if (!handled) co_return handled;
      } else if (commands_.closed()) {
        co_return TransportResult<void>{};
      } else if (ctx_.reader.has_result()) {
        auto read = ctx_.reader.take();
        if (!read) co_return std::unexpected(read.error());
        co_await handle_read(*read);
      } else {
        co_await wakeup_.wait();
        continue;
      }
      if (next == Next::End) co_return TransportResult<void>{};
      if (next == Next::SkipHousekeeping) continue;
      if (auto beat = heartbeat(); !beat) co_return beat;
      if (auto alive = check_silence(); !alive) co_return alive;
      co_await report_stats();
    }
  }

  asio::awaitable<TransportResult<void>> handle_command(LinkCommand command, Next& next) {
    using namespace link_command;
    if (auto* c = std::get_if<SetFans>(&command)) co_return set_fans(c->fans, next);
    if (auto* c = std::get_if<StopFans>(&command)) co_return stop_fans(std::move(c->written));
    if (const auto request = plain_request(command)) co_return send(*request);
    if (auto* c = std::get_if<SetWifi>(&command)) {
      // Credentials travel only over the cable: TCP and Bluetooth LE are not encrypted.
      if (transport().kind() != core::TransportKind::Serial) {
        const LinkEvent refused = link_event::Error{0, std::string(kWifiNeedsUsb)};
        co_await ctx_.report(refused);
        next = Next::SkipHousekeeping;
        co_return TransportResult<void>{};
      }
      const protocol::SetWifi credentials{c->ssid, c->password};
      co_return send(credentials);
    }
    if (std::holds_alternative<Reboot>(command)) {
      (void)send(protocol::Reboot{});
      next = Next::End;
      co_return TransportResult<void>{};
    }
    if (auto* c = std::get_if<StartOta>(&command)) {
      // The update writes by itself: what is queued goes out first.
      const bool flushed = co_await writer_.flush(transport::kDeadLinkBound);
      if (auto written = check_writer(); !written) co_return written;
      if (!flushed) co_return std::unexpected(TransportError(error::Timeout{}));
      auto updated = co_await detail::run_ota(ctx_, std::move(c->image), c->chunk_size);
      // The update read everything that came meanwhile and had time-outs of its own; the silence
      // watch starts again from here.
      last_rx_ = now();
      heartbeats_since_rx_ = 0;
      if (!updated) {
        bv::log::warn(kTarget, "wireless update failed", {{"error", updated.error().technical_text()}});
        // A write that failed (its deadline passed, the connection went) leaves the connection
        // unusable: the link ends. Anything else (the controller refused, an acknowledgement did
        // not come) leaves the link running.
        if (ctx_.write_failed) co_return std::unexpected(updated.error());
      }
      co_return TransportResult<void>{};
    }
    // Close.
    next = Next::End;
    co_return TransportResult<void>{};
  }

  // Fan frames are latest-wins in the writer: while a controller pauses reading, a newer level
  // replaces the one waiting instead of queueing behind it.
  TransportResult<void> set_fans(const core::FanOutput& fans, Next& next) {
    const std::array<std::uint16_t, 6> levels{fans.left, fans.right, fans.extra[0],
                                              fans.extra[1], fans.extra[2], fans.extra[3]};
    if (levels == last_levels_ && now() - last_fan_ <= kFanRepeat) {
      next = Next::SkipHousekeeping;
      return {};
    }
    return send_fan_frame(levels, nullptr);
  }

  // Never taken for a repeat: its sender waits for this frame's own write.
  TransportResult<void> stop_fans(std::shared_ptr<std::promise<void>> written) {
    return send_fan_frame({}, std::move(written));
  }

  TransportResult<void> send_fan_frame(const std::array<std::uint16_t, 6>& levels,
                                       std::shared_ptr<std::promise<void>> written) {
    ++fan_seq_;
    const protocol::Message message = six_outputs_
                                          ? protocol::Message{protocol::FanSetMulti{levels, fan_seq_}}
                                          : protocol::Message{protocol::FanSet{levels[0], levels[1], fan_seq_}};
    auto frame = protocol::encode(message);
    if (!frame) return io_error(protocol::text(frame.error()));
    writer_.send_fans(std::move(*frame), transport::kDeadLinkBound, std::move(written));
    last_levels_ = levels;
    last_fan_ = now();
    return {};
  }

  asio::awaitable<void> dispatch(const std::vector<protocol::Message>& messages) {
    for (const auto& message : messages) {
      co_await handle_message(message, ctx_.events, stats_, pending_, ctx_.clock);
    }
  }

  asio::awaitable<void> handle_read(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) {
      last_rx_ = now();
      heartbeats_since_rx_ = 0;
      idle_polls_ = 0;
      stats_.on_rx();
      const auto messages = ctx_.decoder.push(bytes);
      co_await dispatch(messages);
      remembered_buffered_ = ctx_.decoder.buffered().size();
      co_return;
    }
    const std::size_t n = ctx_.decoder.buffered().size();
    if (n != 0 && n == remembered_buffered_) {
      if (++idle_polls_ >= kIdlePollsBeforeResync) {
        // A partial frame that stopped growing: give it up.
        idle_polls_ = 0;
        const auto messages = ctx_.decoder.resync();
        co_await dispatch(messages);
        remembered_buffered_ = ctx_.decoder.buffered().size();
      }
    } else {
      idle_polls_ = 0;
      remembered_buffered_ = n;
    }
  }

  // A heartbeat waits until the writer is idle, so none pile up behind a paused controller.
  TransportResult<void> heartbeat() {
    const auto t = now();
    if (t - last_heartbeat_ < kHeartbeatInterval || !writer_.idle()) return {};
    ++heartbeat_seq_;
    const auto host_ms = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t - main_start_).count());
    if (auto sent = send(protocol::Heartbeat{host_ms, heartbeat_seq_}); !sent) return sent;
    if (pending_.size() >= kMaxPendingHeartbeats) pending_.erase(pending_.begin());
    pending_.push_back({heartbeat_seq_, t});
    last_heartbeat_ = t;
    ++heartbeats_since_rx_;
    return {};
  }

  // A controller that sends nothing at all while it is sent heartbeats has gone silent.
  TransportResult<void> check_silence() {
    const auto silent = now() - last_rx_;
    if (silent < kSilenceLimit || heartbeats_since_rx_ == 0) return {};
    bv::log::warn(kTarget, "controller went silent; ending the link",
                  {{"silentMs", std::chrono::duration_cast<std::chrono::milliseconds>(silent).count()},
                   {"heartbeatsUnanswered", heartbeats_since_rx_},
                   {"limitMs", std::chrono::duration_cast<std::chrono::milliseconds>(kSilenceLimit).count()},
                   {"packetsReceived", stats_.stats().packetsReceived}});
    return std::unexpected(TransportError(error::Timeout{}));
  }

  asio::awaitable<void> report_stats() {
    stats_.tick(ctx_.decoder);
    const auto t = now();
    if (t - last_report_ < kStatsInterval) co_return;
    core::LinkStats copy = stats_.stats();
    copy.rssi = transport().rssi();
    const LinkEvent event = link_event::Stats{copy};
    co_await ctx_.report(event);
    last_report_ = t;
  }

  // The closing steps: a zero fan frame (in place of a level still waiting), disconnect, the
  // final state. The disconnect also ends a write still waiting on a controller that does not
  // read. After a failed write the zero frame is tried once without waiting: the controller has
  // just shown that it does not read.
  asio::awaitable<TransportResult<void>> finish(const TransportResult<void>& result) {
    if (auto zero = protocol::encode(protocol::FanSet{0, 0, static_cast<std::uint16_t>(fan_seq_ + 1)})) {
      const std::chrono::nanoseconds deadline = writer_.failure() ? std::chrono::nanoseconds::zero() : kClosingWriteLimit;
      writer_.send_fans(std::move(*zero), deadline);
      co_await writer_.flush(kClosingWriteLimit);
    }
    co_await transport().disconnect();
    co_await state(result ? core::ConnectionState::Disconnected : core::ConnectionState::Failed);
    co_return result;
  }

  LinkCommandReceiver& commands_;
  LinkContext ctx_;
  detail::LinkWriter writer_;
  StatsTracker stats_;
  Wakeup wakeup_;
  bool six_outputs_ = false;
  std::uint16_t fan_seq_ = 0;
  std::array<std::uint16_t, 6> last_levels_{};
  std::uint32_t heartbeat_seq_ = 0;
  std::vector<PendingHeartbeat> pending_;
  core::MonoTime main_start_{};
  core::MonoTime last_fan_{};
  core::MonoTime last_heartbeat_{};
  core::MonoTime last_report_{};
  core::MonoTime last_rx_{};              // the last read that brought bytes
  std::uint32_t heartbeats_since_rx_ = 0;  // heartbeats sent since then
  int idle_polls_ = 0;
  std::size_t remembered_buffered_ = 0;
};

}  // namespace

asio::awaitable<TransportResult<void>> run_link(std::unique_ptr<DeviceTransport> transport,
                                                LinkCommandReceiver commands, LinkEventSender events,
                                                const core::MonotonicClock& clock) {
  const auto executor = co_await asio::this_coro::executor;
  Wakeup wakeup(executor);
  Link link(std::shared_ptr<DeviceTransport>(std::move(transport)), commands, events, clock, wakeup, executor);
  co_return co_await link.run();
}

}  // namespace bv::link
