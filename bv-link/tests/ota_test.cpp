/*
 * Checks the firmware update that runs inside the link: how an image is cut into chunks, how each
 * chunk is acknowledged, resent or resumed, and which progress reports and texts come out. Most
 * tests build a responder that shapes the controller's answers, call `update` to play one whole
 * update, and then compare the offsets sent with the reports raised. `update` goes on for a short
 * while after the final report, because a failed update must leave the link running unless the
 * transport itself is broken.
 */
#include <numeric>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "bv/link/ota.hpp"
#include "link_harness.hpp"

using namespace bv;
using namespace bv::transport;
using namespace bv::link;
using namespace std::chrono_literals;
using bv::link::test::LinkHarness;

namespace {

// A plain i * 7 would repeat every 256 bytes, and a chunk written at the wrong multiple of 256
// would go unnoticed. Adding i / 256 shifts each block by one: byte 0 is 0, byte 256 is 1, byte
// 512 is 2.
std::shared_ptr<const std::vector<std::uint8_t>> image_of(std::size_t size) {
  auto image = std::make_shared<std::vector<std::uint8_t>>(size);
  for (std::size_t i = 0; i < size; ++i) (*image)[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return image;
}

// Runs one update of `image` and then a little more link time.
void update(LinkHarness& h, std::shared_ptr<const std::vector<std::uint8_t>> image,
            std::uint16_t chunk = 512) {
  h.run([image, chunk](LinkHarness& l) -> asio::awaitable<void> {
    co_await l.wait_for<link_event::Identified>();
    l.send(link_command::StartOta{image, chunk});
    while (!l.finished) {
      auto progress = l.all<link_event::Ota>();
      // The loop ends at the final report, whether done or failed. The check of `finished` covers
      // a link that ends first, which would otherwise keep the script waiting forever.
      if (!progress.empty() && progress.back().progress.is_finished()) break;
      co_await l.yield();
    }
    // 300 ms is more than one 200 ms keep-alive period, so a heartbeat after the update can prove
    // that the main loop has resumed.
    co_await l.pass(300ms);  // the link goes on afterwards
  });
}

std::vector<core::OtaProgress> progress_of(const LinkHarness& h) {
  std::vector<core::OtaProgress> out;
  for (const auto& e : h.all<link_event::Ota>()) out.push_back(e.progress);
  return out;
}

// Lists every attempt in order, including resends and sends that failed, so a repeated offset
// means a repeated chunk.
std::vector<std::uint32_t> chunk_offsets(const LinkHarness& h) {
  std::vector<std::uint32_t> out;
  for (const auto& c : h.sent<protocol::OtaChunk>()) out.push_back(c.offset);
  return out;
}

// A controller that acknowledges every chunk whole and verifies at the end, except where
// `special` answers a chunk itself.
testkit::Responder acknowledging(std::function<std::optional<testkit::Reaction>(const protocol::OtaChunk&)> special) {
  // `special` is captured by value because the responder is used long after this function has
  // returned.
  return [special](const protocol::Message& m) -> std::optional<testkit::Reaction> {
    if (const auto* chunk = std::get_if<protocol::OtaChunk>(&m)) {
      if (auto r = special(*chunk)) return r;
      // An acknowledgement names the byte after the chunk: a chunk of 512 bytes at offset 512 is
      // answered with 1024.
      const auto end = static_cast<std::uint32_t>(chunk->offset + chunk->data.size());
      return testkit::Reaction{{protocol::OtaAck{end, 0, 0}}, false};
    }
    if (std::holds_alternative<protocol::OtaEnd>(m)) return testkit::Reaction{{protocol::OtaAck{0, 0, 0}}, false};
    // OtaBegin and everything else fall through to the simulated controller's own answer.
    return std::nullopt;
  };
}

}  // namespace

TEST(OtaPlan, ChunksAndBegin) {
  auto image = image_of(1000);
  auto plan = bv_firmware_plan(*image, 512);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->begin.total_size, 1000u);
  EXPECT_EQ(plan->begin.chunk_size, 512);
  ASSERT_EQ(plan->chunks.size(), 2u);
  EXPECT_EQ(plan->chunks[0].offset, 0u);
  EXPECT_EQ(plan->chunks[0].data.size(), 512u);
  EXPECT_EQ(plan->chunks[1].offset, 512u);
  // The last chunk holds what is left, 1000 - 512 = 488 bytes, and is not padded.
  EXPECT_EQ(plan->chunks[1].data.size(), 488u);
  // Requested sizes are held between 16 and 1016 bytes: 8 is raised to the lower bound, 2000 is
  // cut to the upper one.
  EXPECT_EQ(effective_chunk_size(8), 16);
  EXPECT_EQ(effective_chunk_size(2000), 1016);
  // An empty image is refused while planning, so no plan without chunks ever reaches the sender.
  EXPECT_EQ(bv_firmware_plan({}, 512).error(), TransportError(error::Io{"the firmware image is empty"}));
}

TEST(Ota, WholeUpdateLandsAndReportsItsPhases) {
  log::Capture capture;
  LinkHarness h;
  auto image = image_of(5000);
  update(h, image, 512);
  ASSERT_TRUE(h.result);
  EXPECT_EQ(h.sim.controller.ota_image(), *image);
  EXPECT_TRUE(h.sim.controller.ota_verified());

  auto progress = progress_of(h);
  ASSERT_GE(progress.size(), 5u);
  EXPECT_TRUE(progress.front().is_preparing());
  // Counted from the end, because the number of transfer reports before it depends on timing. The
  // last four are fixed: everything transferred, verifying, rebooting, done.
  EXPECT_EQ(progress[progress.size() - 4], core::OtaProgress::transferring(5000, 5000));
  EXPECT_TRUE(progress[progress.size() - 3].is_verifying());
  EXPECT_TRUE(progress[progress.size() - 2].is_rebooting());
  EXPECT_EQ(progress.back().index(), 4u);  // done
  // Wire order: zero fan frame, OtaBegin, the chunks, OtaEnd; nothing else in between.
  auto sent = h.sim.sent_messages();
  auto begin = std::find_if(sent.begin(), sent.end(),
                            [](const auto& m) { return std::holds_alternative<protocol::OtaBegin>(m); });
  ASSERT_NE(begin, sent.end());
  // The fans are stopped before the update begins. This frame carries number 0, whereas fan
  // commands in normal running start at 1.
  EXPECT_EQ(std::get<protocol::FanSet>(*(begin - 1)), (protocol::FanSet{0, 0, 0}));
  // 5000 bytes make nine chunks of 512 and one of 392, so positions 1 to 10 after OtaBegin are
  // chunks and position 11 is OtaEnd.
  for (auto it = begin + 1; it != begin + 11; ++it) EXPECT_TRUE(std::holds_alternative<protocol::OtaChunk>(*it));
  EXPECT_TRUE(std::holds_alternative<protocol::OtaEnd>(*(begin + 11)));
  EXPECT_EQ(capture.find("OTA complete", "bv_transport::link").size(), 1u);
  // The main loop resumed: heartbeats follow the update.
  EXPECT_TRUE(std::any_of(begin + 12, sent.end(), [](const auto& m) { return std::holds_alternative<protocol::Heartbeat>(m); }));
}

TEST(Ota, NeverAcknowledgedChunkIsSentSixTimesAndTheLinkStaysUp) {
  // The resend lines are looked up below, so debug output is switched on for this test, and the
  // last line sets the filter back to info for the tests that follow.
  log::set_filter(log::Filter::parse("debug"));
  log::Capture capture;
  LinkHarness h;
  h.sim.controller.set_responder([](const protocol::Message& m) -> std::optional<testkit::Reaction> {
    // An empty reaction means the controller says nothing, while nullopt would have let the
    // built-in acknowledgement through.
    if (std::holds_alternative<protocol::OtaChunk>(m)) return testkit::Reaction{};  // silence
    return std::nullopt;
  });
  update(h, image_of(1000));
  ASSERT_TRUE(h.result);  // the link ended by the script, not by the failed update
  // The parentheses matter: six elements of value 0, not the two elements 6 and 0. The first chunk
  // is sent once and repeated five times, and the transfer never moves past it.
  EXPECT_EQ(chunk_offsets(h), std::vector<std::uint32_t>(6, 0));
  auto resends = capture.find("no ack; resending", "bv_transport::link");
  ASSERT_EQ(resends.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(resends[i].field("attempt"), std::to_string(i + 1));
  EXPECT_EQ(progress_of(h).back(),
            core::OtaProgress::failed(
                "The connection dropped during the update. Your controller kept its existing firmware."));
  auto failed = capture.find("wireless update failed", "bv_transport::link");
  ASSERT_EQ(failed.size(), 1u);
  // The user sees the sentence in the progress report; the log keeps the technical cause, a
  // timeout.
  EXPECT_EQ(failed[0].field("error"), TransportError(error::Timeout{}).technical_text());
  EXPECT_EQ(h.states().back(), core::ConnectionState::Disconnected);
  log::set_filter(log::Filter::parse("info"));
}

TEST(Ota, RefusalsAtBeginAndAtEnd) {
  {
    LinkHarness h;
    h.sim.controller.options().identity.device_features = 0;  // no OTA: OtaBegin refused
    update(h, image_of(100));
    EXPECT_EQ(progress_of(h).back(),
              core::OtaProgress::failed("The controller refused the update. Its firmware is unchanged."));
    // The refusal comes before any data, so not a single chunk may be written.
    EXPECT_TRUE(h.sent<protocol::OtaChunk>().empty());
  }
  {
    LinkHarness h;
    h.sim.controller.set_responder([](const protocol::Message& m) -> std::optional<testkit::Reaction> {
      // Result 2 in the answer to OtaEnd means the image did not verify. The following case shows
      // that result 1 is accepted at this point, although for a chunk it is a refusal.
      if (std::holds_alternative<protocol::OtaEnd>(m)) return testkit::Reaction{{protocol::OtaAck{100, 2, 0}}, false};
      return std::nullopt;
    });
    update(h, image_of(100));
    EXPECT_EQ(progress_of(h).back(),
              core::OtaProgress::failed(
                  "The update did not verify, so the controller kept its existing firmware. Try again."));
  }
  {
    // Result 1 at the end still counts as verified.
    LinkHarness h;
    h.sim.controller.set_responder([](const protocol::Message& m) -> std::optional<testkit::Reaction> {
      if (std::holds_alternative<protocol::OtaEnd>(m)) return testkit::Reaction{{protocol::OtaAck{100, 1, 0}}, false};
      return std::nullopt;
    });
    update(h, image_of(100));
    // Index 4 is the done report, the same as after a result of 0.
    EXPECT_EQ(progress_of(h).back().index(), 4u);
  }
}

TEST(Ota, ResumeContinuesFromTheReportedByte) {
  // After the first chunk, the controller refuses the second and says it holds 700 bytes: the
  // next chunk starts at byte 700, not at the next whole chunk.
  LinkHarness h;
  bool refused = false;
  h.sim.controller.set_responder(acknowledging([&refused](const protocol::OtaChunk& chunk) -> std::optional<testkit::Reaction> {
    // The flag limits the refusal to one time. If the link sent offset 512 again, it would be
    // acknowledged normally and the extra entry would show in the list of offsets.
    if (chunk.offset == 512 && !refused) {
      refused = true;
      // Result 1 refuses the chunk, but 700 lies beyond its start at 512. That is progress, so the
      // link moves on from there instead of failing.
      return testkit::Reaction{{protocol::OtaAck{700, 1, 0}}, false};
    }
    return std::nullopt;
  }));
  update(h, image_of(2000));
  // Chunks are cut anew from byte 700: 700 + 512 = 1212, 1212 + 512 = 1724, and the last one holds
  // 2000 - 1724 = 276 bytes.
  EXPECT_EQ(chunk_offsets(h), (std::vector<std::uint32_t>{0, 512, 700, 1212, 1724}));
  EXPECT_EQ(h.sent<protocol::OtaChunk>()[2].data.size(), 512u);
  EXPECT_EQ(h.sent<protocol::OtaChunk>()[4].data.size(), 276u);
}

TEST(Ota, RefusalWithoutProgressFails) {
  LinkHarness h;
  h.sim.controller.set_responder(acknowledging([](const protocol::OtaChunk& chunk) -> std::optional<testkit::Reaction> {
    // The controller refuses and reports 512, just where the chunk starts. Nothing was gained, so
    // resuming there would repeat the same chunk endlessly; the update fails instead.
    if (chunk.offset == 512) return testkit::Reaction{{protocol::OtaAck{512, 1, 0}}, false};
    return std::nullopt;
  }));
  log::Capture capture;
  update(h, image_of(2000));
  EXPECT_EQ(progress_of(h).back(),
            core::OtaProgress::failed("The controller stopped accepting the update. Its firmware is unchanged."));
  auto failed = capture.find("wireless update failed");
  ASSERT_EQ(failed.size(), 1u);
  // The result code of the refused chunk ends up in the technical text, while the report for the
  // user leaves it out.
  EXPECT_EQ(failed[0].field("error"), TransportError(error::Io{"OTA chunk rejected: 1"}).technical_text());
}

TEST(Ota, StaleAcknowledgementIsNotTakenForTheCurrentChunk) {
  // The second chunk's answer is preceded by a repeat of the first chunk's acknowledgement.
  LinkHarness h;
  h.sim.controller.set_responder(acknowledging([](const protocol::OtaChunk& chunk) -> std::optional<testkit::Reaction> {
    if (chunk.offset == 512) {
      // The first answer ends at 512, where the current chunk starts, and carries result 0, so it
      // is neither a refusal nor the end of this chunk. The link has to keep waiting for 1024.
      return testkit::Reaction{{protocol::OtaAck{512, 0, 0}, protocol::OtaAck{1024, 0, 0}}, false};
    }
    return std::nullopt;
  }));
  update(h, image_of(1536));
  // Each offset appears once: the repeated answer caused neither a resend nor a skip.
  EXPECT_EQ(chunk_offsets(h), (std::vector<std::uint32_t>{0, 512, 1024}));
  EXPECT_EQ(progress_of(h).back().index(), 4u);
}

TEST(Ota, StatusDuringTheUpdateStillBecomesAnEvent) {
  LinkHarness h;
  h.sim.controller.set_responder(acknowledging([&h](const protocol::OtaChunk& chunk) -> std::optional<testkit::Reaction> {
    // The status is placed ahead of the acknowledgement, so the link meets it while it waits for
    // the chunk's answer. It has to pass it on as an event and keep waiting.
    if (chunk.offset == 0) return testkit::Reaction{{h.sim.controller.status(), protocol::OtaAck{512, 0, 0}}, false};
    return std::nullopt;
  }));
  update(h, image_of(1024));
  EXPECT_EQ(h.count<link_event::Status>(), 1u);
  EXPECT_EQ(progress_of(h).back().index(), 4u);
}

TEST(Ota, EmptyImageEndsWithAFailedReport) {
  LinkHarness h;
  update(h, std::make_shared<std::vector<std::uint8_t>>());
  auto progress = progress_of(h);
  // Preparing is reported before the image is examined, and the failure follows as the second and
  // last report, without a frame to the controller.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_TRUE(progress[0].is_preparing());
  EXPECT_EQ(progress[1].index(), 5u);
  EXPECT_TRUE(h.sent<protocol::OtaBegin>().empty());
}

TEST(Ota, ProgressIsThrottledButTheLastReportAlwaysComes) {
  LinkHarness h;
  h.sim.latency = 1ms;
  update(h, image_of(64 * 512), 512);
  auto progress = progress_of(h);
  std::size_t transferring = 0;
  // Index 1 marks a transfer report.
  for (const auto& p : progress) transferring += p.index() == 1 ? 1 : 0;
  // 64 chunks about 1 ms apart: a report at most every 50 ms, plus the final one.
  EXPECT_GE(transferring, 1u);
  // The transfer lasts about 64 ms, which leaves room for a report at the start, one some 50 ms
  // later and the final one.
  EXPECT_LE(transferring, 3u);
  // The report of the full size must come even if the previous one is less than 50 ms old;
  // otherwise the display would stop short of the end.
  EXPECT_EQ(progress[progress.size() - 4], core::OtaProgress::transferring(64 * 512, 64 * 512));
}

TEST(Ota, SilenceAndSendFailuresEndTheUpdateWithTheirTexts) {
  enum class Fault { SilentBegin, SilentEnd, SendFails };
  struct Case {
    Fault fault;
    std::string_view text;
    TransportError error;
    // From the last report before the failure; the event pump notes a report up to one 20 ms
    // read after it was sent.
    std::chrono::nanoseconds min_wait;
    std::chrono::nanoseconds max_wait;
  };
  // Each window is the expected wait less one 20 ms read at the lower end, with some slack above:
  // 1500 ms for the answer to OtaBegin, 60 s for the answer to OtaEnd, and practically none when a
  // send fails.
  const Case cases[] = {
      {Fault::SilentBegin, "The controller did not accept the update.", error::Timeout{}, 1480ms, 1600ms},
      {Fault::SilentEnd, "The controller stopped responding while finishing the update.", error::Timeout{}, 59980ms,
       60100ms},
      {Fault::SendFails, "The connection dropped during the update. Your controller kept its existing firmware.",
       error::Disconnected{}, 0ms, 100ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    log::Capture capture;
    LinkHarness h;
    const auto acknowledge = acknowledging([&](const protocol::OtaChunk& chunk) -> std::optional<testkit::Reaction> {
      // Every send after the second chunk fails.
      if (c.fault == Fault::SendFails && chunk.offset == 512) h.sim.fail_sends_from = h.sim.sent_frames.size();
      return std::nullopt;
    });
    h.sim.controller.set_responder([&](const protocol::Message& m) -> std::optional<testkit::Reaction> {
      if (c.fault == Fault::SilentBegin && std::holds_alternative<protocol::OtaBegin>(m)) return testkit::Reaction{};
      if (c.fault == Fault::SilentEnd && std::holds_alternative<protocol::OtaEnd>(m)) return testkit::Reaction{};
      // Messages that are not silenced go on to the ordinary acknowledging responder, so each case
      // departs from a good update in one place only.
      return acknowledge(m);
    });
    update(h, image_of(2000));
    std::vector<std::size_t> ota_events;
    for (std::size_t i = 0; i < h.events.size(); ++i) {
      // Positions are kept instead of the reports themselves, because `event_times` is indexed by
      // the position in `events`.
      if (std::holds_alternative<link_event::Ota>(h.events[i])) ota_events.push_back(i);
    }
    ASSERT_GE(ota_events.size(), 2u);
    const auto failed_at = h.event_times[ota_events.back()];
    // The report before the failure marks the start of the wait: preparing when OtaBegin goes
    // unanswered, verifying when OtaEnd does.
    const auto before = h.event_times[ota_events[ota_events.size() - 2]];
    EXPECT_EQ(std::get<link_event::Ota>(h.events[ota_events.back()]).progress, core::OtaProgress::failed(std::string(c.text)));
    EXPECT_GE(failed_at - before, c.min_wait);
    EXPECT_LE(failed_at - before, c.max_wait);
    auto logged = capture.find("wireless update failed", "bv_transport::link");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].field("error"), c.error.technical_text());
    if (c.fault == Fault::SendFails) {
      // The image has four chunks, the last at 1536. It never appears, since a failed send ends
      // the update at once without a resend.
      EXPECT_EQ(chunk_offsets(h), (std::vector<std::uint32_t>{0, 512, 1024}));  // the third one failed
      EXPECT_FALSE(h.result);  // the broken transport then ends the link
    } else {
      EXPECT_TRUE(h.result);  // the link goes on
    }
  }
}
