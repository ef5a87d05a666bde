/*
 * Sends a firmware image to the controller in stop-and-wait fashion: the next chunk goes out only
 * once the controller has answered the current one. run_ota drives one Update through begin,
 * chunks, end and verification, reporting progress as link events. It writes straight to the
 * transport, not through the link's writer, so that writer's queue must be flushed first. Reads
 * use the link's shared reader and decoder, and messages other than the awaited acknowledgement
 * are still handled. A failed write sets write_failed in the context, which makes the link end.
 */
#include "bv/link/ota.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "bv/core/digest.hpp"
#include "bv/core/log.hpp"
#include "link_context.hpp"

namespace bv::link {
using transport::DeviceTransport;
using transport::TransportError;
using transport::TransportResult;
using transport::Wakeup;
namespace error = transport::error;

namespace {

constexpr std::string_view kTarget = "bv_transport::link";
constexpr std::chrono::milliseconds kAckTimeout{1500};
constexpr std::chrono::seconds kVerifyTimeout{60};
constexpr std::chrono::milliseconds kProgressInterval{50};
// Counts resends after the first try, so one chunk goes out at most six times: up to 6 x 1.5 s = 9
// s of waiting for acknowledgements before the update fails.
constexpr int kMaxResends = 5;

constexpr std::string_view kConnectionDropped =
    "The connection dropped during the update. Your controller kept its existing firmware.";

std::uint64_t whole_ms_since(core::MonoTime start, const core::MonotonicClock& clock) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
}

}  // namespace

std::uint16_t effective_chunk_size(std::uint16_t requested) {
  return std::clamp(requested, kMinOtaChunk, kMaxOtaChunk);
}

// Both ends are cut to the image size, so the last chunk may be short and an offset past the end
// gives an empty one. With a 2500-byte image and 1000-byte chunks, offset 2000 gives 500 bytes.
protocol::OtaChunk chunk_at(std::span<const std::uint8_t> image, std::uint32_t offset,
                            std::uint16_t chunk_size) {
  const std::size_t begin = std::min<std::size_t>(offset, image.size());
  const std::size_t end = std::min<std::size_t>(begin + chunk_size, image.size());
  return protocol::OtaChunk{offset, std::vector<std::uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(begin),
                                                              image.begin() + static_cast<std::ptrdiff_t>(end))};
}

TransportResult<OtaPlan> bv_firmware_plan(std::span<const std::uint8_t> image,
                                          std::uint16_t chunk_size) {
  if (image.empty()) return std::unexpected(TransportError(error::Io{"the firmware image is empty"}));
  const std::uint16_t c = effective_chunk_size(chunk_size);
  OtaPlan plan;
  plan.begin.total_size = static_cast<std::uint32_t>(image.size());
  plan.begin.sha256 = core::sha256(image);
  // The clamped size is announced, not the requested one, so it matches the chunks that are cut.
  plan.begin.chunk_size = c;
  plan.begin.reserved = 0;
  // For 2500 bytes and c = 1000 the offsets are 0, 1000 and 2000. The update loop cuts its own
  // chunks, because after a partial rejection it may resume at an offset between these.
  for (std::size_t offset = 0; offset < image.size(); offset += c) {
    plan.chunks.push_back(chunk_at(image, static_cast<std::uint32_t>(offset), c));
  }
  return plan;
}

namespace detail {
namespace {

struct Ack {
  std::uint32_t received = 0;
  std::uint16_t result = 0;
};

// Whether an acknowledgement answers what is being waited for; acknowledgements of earlier
// chunks (late or repeated) do not.
using AckFilter = bool (*)(const protocol::OtaAck&, std::uint64_t confirmed);

bool any_ack(const protocol::OtaAck&, std::uint64_t) { return true; }
// A nonzero result always counts, whatever its byte count. Otherwise the count must have grown:
// with 3000 bytes confirmed, an acknowledgement of 3000 is a late repeat and is passed over, while
// 4000 ends the wait.
bool current_chunk_ack(const protocol::OtaAck& ack, std::uint64_t confirmed) {
  return ack.result != 0 || ack.received > confirmed;
}

// One update, run once. It only borrows the link context and the image bytes, so both must outlive
// run(). Every error return from run() comes after a failed progress report, so the receiver of
// events is not left with an update that seems to go on.
class Update {
 public:
  Update(LinkContext& link, std::span<const std::uint8_t> image)
      : link_(link), image_(image), start_(link.clock.now()) {}

  asio::awaitable<TransportResult<void>> run(std::uint16_t requested_chunk) {
    co_await phase(Phase::Preparing);
    protocol::FanSet zero{0, 0, 0};
    if (auto sent = co_await send_or_fail(zero); !sent) co_return sent;

    // bv_firmware_plan clamps again, which changes nothing on a clamped value, so the announced
    // size and the loop below agree.
    const std::uint16_t c = effective_chunk_size(requested_chunk);
    auto plan = bv_firmware_plan(image_, c);
    if (!plan) {
      // Nothing was sent; say so, so the runtime does not wait on a preparing update.
      co_await fail("The firmware image is empty, so nothing was sent to the controller.");
      co_return std::unexpected(plan.error());
    }
    const std::uint64_t total = image_.size();

    if (auto sent = co_await send_or_fail(plan->begin); !sent) co_return sent;
    auto begun = co_await await_ack(kAckTimeout, any_ack, 0);
    if (!begun) {
      co_await fail("The controller did not accept the update.");
      co_return std::unexpected(begun.error());
    }
    if (begun->result != 0) {
      co_await fail("The controller refused the update. Its firmware is unchanged.");
      co_return io_error(fmt::format("controller rejected OTA: {}", begun->result));
    }

    // How many bytes the controller says it holds; it never goes down, because both places that
    // set it require a larger count first.
    std::uint64_t confirmed = 0;
    std::uint64_t offset = 0;  // the next byte to send
    auto last_report = link_.clock.now();
    while (offset < total) {
      const auto chunk = chunk_at(image_, static_cast<std::uint32_t>(offset), c);
      const std::uint64_t chunk_end = offset + chunk.data.size();
      // Only a starting value: the loop below is left with a real acknowledgement or by returning.
      TransportResult<Ack> ack = std::unexpected(TransportError(error::Timeout{}));
      for (int attempt = 0;; ++attempt) {
        if (auto sent = co_await send_or_fail(chunk); !sent) co_return sent;
        ack = co_await await_ack(kAckTimeout, current_chunk_ack, confirmed);
        // A read error is treated like a time-out here: both lead to a resend until the attempts
        // run out.
        if (ack) break;
        if (attempt >= kMaxResends) {
          co_await fail(kConnectionDropped);
          co_return std::unexpected(ack.error());
        }
        bv::log::debug(kTarget, "no ack; resending",
                       {{"chunk", offset / c}, {"attempt", attempt + 1}});
      }
      if (ack->result != 0) {
        // The controller says how much it holds; continue from exactly that byte.
        if (ack->received <= confirmed) {
          co_await fail("The controller stopped accepting the update. Its firmware is unchanged.");
          co_return io_error(fmt::format("OTA chunk rejected: {}", ack->result));
        }
        // With 3000 confirmed and the chunk 3000 to 4000 rejected at 3500, sending resumes at
        // 3500. The check above demands progress, so repeated rejections cannot loop forever, and
        // the cap at total keeps an excessive count from pushing the offset past the image.
        confirmed = std::min<std::uint64_t>(ack->received, total);
        offset = confirmed;
        continue;
      }
      confirmed = ack->received;
      offset = chunk_end;
      const auto now = link_.clock.now();
      // Reports are spaced more than 50 ms apart, but an accepted chunk that completes the image
      // is reported regardless of the time.
      if (now - last_report > kProgressInterval || confirmed >= total) {
        co_await transferred(confirmed, total);
        last_report = now;
      }
    }

    co_await phase(Phase::Verifying);
    const protocol::OtaEnd end;
    if (auto sent = co_await send_or_fail(end); !sent) co_return sent;
    auto verified = co_await await_ack(kVerifyTimeout, any_ack, 0);
    if (!verified) {
      co_await fail("The controller stopped responding while finishing the update.");
      co_return std::unexpected(verified.error());
    }
    // Results 0 and 1 both go on to the reboot phase; only 2 and above count as a failed
    // verification.
    if (verified->result >= 2) {
      co_await fail("The update did not verify, so the controller kept its existing firmware. Try again.");
      co_return io_error(fmt::format("OTA verify failed: {}", verified->result));
    }
    co_await phase(Phase::Rebooting);
    const auto ms = whole_ms_since(start_, link_.clock);
    co_await finished(ms);
    bv::log::info(kTarget, "OTA complete", {{"bytes", total}, {"ms", ms}});
    co_return TransportResult<void>{};
  }

 private:
  static TransportResult<void> io_error(std::string text) {
    return std::unexpected(TransportError(error::Io{std::move(text)}));
  }

  // Progress reports are built here from plain values: g++ 12 destroys class temporaries in a
  // co_await expression too early, so coroutines are handed named values or trivial ones only.
  enum class Phase { Preparing, Verifying, Rebooting };
  asio::awaitable<void> report(const core::OtaProgress& progress) {
    const LinkEvent event = link_event::Ota{progress};
    co_await link_.report(event);
  }
  asio::awaitable<void> phase(Phase p) {
    const auto progress = p == Phase::Preparing   ? core::OtaProgress::preparing()
                          : p == Phase::Verifying ? core::OtaProgress::verifying()
                                                  : core::OtaProgress::rebooting();
    co_await report(progress);
  }
  asio::awaitable<void> fail(std::string_view message) {
    const auto progress = core::OtaProgress::failed(std::string(message));
    co_await report(progress);
  }
  asio::awaitable<void> transferred(std::uint64_t sent, std::uint64_t total) {
    const auto progress = core::OtaProgress::transferring(sent, total);
    co_await report(progress);
  }
  asio::awaitable<void> finished(std::uint64_t duration_ms) {
    const auto progress = core::OtaProgress::done(duration_ms);
    co_await report(progress);
  }

  template <class M>
  asio::awaitable<TransportResult<void>> send_or_fail(const M& message) {
    auto frame = protocol::encode(protocol::Message{message});
    if (!frame) {
      co_await fail(kConnectionDropped);
      co_return io_error(protocol::text(frame.error()));
    }
    // A chunk has the update's own time-out; a controller that stops reading fails it.
    auto sent = co_await link_.transport->send(*frame, kAckTimeout);
    if (!sent) {
      // Tells a dead connection from a failed update: handle_command ends the link when this is
      // set. A frame that could not be encoded leaves it unset, since nothing reached the
      // transport.
      link_.write_failed = true;
      co_await fail(kConnectionDropped);
      co_return std::unexpected(sent.error());
    }
    co_return TransportResult<void>{};
  }

  // Waits for the controller's next fitting OtaAck. Everything else that arrives meanwhile still
  // reaches the link's message handling (heartbeat answers and statistics are not counted).
  asio::awaitable<TransportResult<Ack>> await_ack(std::chrono::nanoseconds timeout, AckFilter fits,
                                                  std::uint64_t confirmed) {
    // One deadline covers the whole wait, so a stream of unrelated messages cannot extend it. It
    // is checked between reads, so the wait can overrun by about one read time-out.
    const auto deadline = link_.clock.now() + timeout;
    while (true) {
      if (link_.clock.now() >= deadline) co_return std::unexpected(TransportError(error::Timeout{}));
      auto read = co_await link_.reader.next();
      if (!read) co_return std::unexpected(read.error());
      // An empty read means nothing arrived in that read's time; going round again lets the
      // deadline be checked.
      if (read->empty()) continue;
      std::optional<Ack> found;
      // The whole batch is worked through even after a match, because the decoder has already
      // given these messages up and returning early would lose the rest. Only the first fitting
      // acknowledgement is kept.
      for (const auto& message : link_.decoder.push(*read)) {
        const auto* ack = std::get_if<protocol::OtaAck>(&message);
        if (!found && ack != nullptr && fits(*ack, confirmed)) {
          found = Ack{ack->received, ack->result};
          continue;
        }
        // The link's real statistics and pending heartbeats are not part of LinkContext, so
        // handle_message gets throwaway ones.
        StatsTracker scratch_stats(link_.clock);
        std::vector<PendingHeartbeat> scratch_pending;
        co_await handle_message(message, link_.events, scratch_stats, scratch_pending, link_.clock);
      }
      if (found) co_return *found;
    }
  }

  LinkContext& link_;
  std::span<const std::uint8_t> image_;
  core::MonoTime start_;
};

}  // namespace

asio::awaitable<TransportResult<void>> run_ota(LinkContext& link,
                                               std::shared_ptr<const std::vector<std::uint8_t>> image,
                                               std::uint16_t chunk_size) {
  // A null image becomes an empty span and so ends as an empty-image failure with its report. For
  // a real image, the `image` parameter stays in this coroutine's frame and keeps the bytes alive
  // until run() finishes.
  static const std::vector<std::uint8_t> kNoImage;
  Update update(link, image ? std::span<const std::uint8_t>(*image) : std::span<const std::uint8_t>(kNoImage));
  co_return co_await update.run(chunk_size);
}

}  // namespace detail
}  // namespace bv::link
