/*
 * Runs the link coroutine against a simulated controller on simulated time and checks the frames
 * it writes, the events it raises and the result it ends with. A test sets up the controller and
 * its faults first, then hands `run` a script that plays the application: it waits for
 * `Identified`, sends commands, lets time pass and injects bytes. Assertions on the harness's
 * recorded frames, events, times and result mostly follow once `run` has returned. One test skips
 * the harness and calls `handle_message` directly, to check the latency arithmetic against a
 * hand-built pending list.
 */
#include <future>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "bv/protocol/frame_codec.hpp"
#include "link_harness.hpp"

using namespace bv;
using namespace bv::transport;
using namespace bv::link;
using namespace std::chrono_literals;
using bv::link::test::LinkHarness;
using core::ConnectionState;

namespace {

// Two main levels plus four extra ones, six in all. The extras default to zero, so a test about
// two outputs can leave them out.
core::FanOutput fans(std::uint16_t left, std::uint16_t right, std::array<std::uint16_t, 4> extra = {}) {
  return core::FanOutput{left, right, extra};
}

// Only the feature bits differ from the default controller. In the tests below 0x0012 yields six
// fan channels with OTA, and 0x0001 yields two channels without it, so this value decides which
// fan frame the link picks.
testkit::FakeControllerOptions with_features(std::uint16_t features) {
  testkit::FakeControllerOptions o;
  o.identity.device_features = features;
  return o;
}

}  // namespace

TEST(Link, SilentControllerGetsHelloResendsThenHandshakeFailed) {
  testkit::FakeControllerOptions options;
  options.answering = false;
  LinkHarness h(options);
  // The script must outlast the handshake: the last Hello goes out at 2800 ms, so after 10 s the
  // link has ended by itself and the result is its own, not the effect of a script that stopped
  // early.
  h.run([](LinkHarness& l) -> asio::awaitable<void> { co_await l.pass(10s); });

  ASSERT_FALSE(h.result);
  EXPECT_EQ(h.result.error(), TransportError(error::HandshakeFailed{.unanswered = true}));
  auto hellos = h.sent<protocol::Hello>();
  ASSERT_EQ(hellos.size(), 8u);  // at 0 and every 400 ms up to 2800 ms
  EXPECT_EQ(hellos[0], protocol::host_hello());
  const auto first = h.sim.sent_at.front();
  for (std::size_t i = 1; i < h.sim.sent_at.size(); ++i) {
    // Times are taken relative to the first frame: for i = 7 the expected gap is 7 * 400 = 2800
    // ms. The loop covers every frame sent, so a frame of another kind at another time would fail
    // here too.
    EXPECT_EQ(h.sim.sent_at[i] - first, std::chrono::milliseconds(400 * i)) << i;
  }
  // The port was opened before the greeting failed, so it has to be closed exactly once.
  EXPECT_EQ(h.sim.disconnects, 1);
  EXPECT_TRUE(h.sent<protocol::FanSet>().empty());  // no closing zero frame
  // A failed handshake raises no closing state: the last one stays Handshaking, and the failure is
  // carried by the result alone.
  EXPECT_EQ(h.states(), (std::vector{ConnectionState::Connecting, ConnectionState::Handshaking}));
}

TEST(Link, ADeviceThatAnswersWithoutAGreetingFailsTheHandshakeAsAnswered) {
  testkit::FakeControllerOptions options;
  options.answering = false;
  LinkHarness h(options);
  // Plain text without the 0xAA 0x55 bytes that begin the frame in the partial-frame test, so it
  // brings the link bytes but no greeting.
  const std::vector<std::uint8_t> chatter{'b', 'o', 'o', 't', ':', ' ', 'o', 'k', '\n'};
  // Queued before the run and due at 500 ms, between the Hellos at 400 ms and 800 ms.
  h.sim.inject(chatter, h.sim.clock.now() + 500ms);
  h.run([](LinkHarness& l) -> asio::awaitable<void> { co_await l.pass(10s); });

  ASSERT_FALSE(h.result);
  // The handshake fails as in the silent case, but having received bytes clears `unanswered`,
  // which lets a caller tell a dead line from a device that speaks something else.
  EXPECT_EQ(h.result.error(), TransportError(error::HandshakeFailed{.unanswered = false}));
}

TEST(Link, ConnectFailureEndsAtOnce) {
  LinkHarness h;
  h.sim.fail_connect = TransportError(error::PortBusy{"/dev/ttyUSB0"});
  h.run([](LinkHarness& l) -> asio::awaitable<void> { co_await l.pass(1s); });
  EXPECT_EQ(h.result.error(), TransportError(error::PortBusy{"/dev/ttyUSB0"}));
  EXPECT_EQ(h.states(), (std::vector{ConnectionState::Connecting}));
  // Nothing was opened, so there is nothing to close. Compare the handshake failures, which expect
  // one disconnect.
  EXPECT_EQ(h.sim.disconnects, 0);
  EXPECT_TRUE(h.sim.sent_frames.empty());
}

TEST(Link, FullSession) {
  // The capture has to exist before the run, since the log lines are looked up in it afterwards.
  log::Capture capture;
  LinkHarness h(with_features(0x0012));
  h.sim.latency = 5ms;
  h.run([](LinkHarness& l) -> asio::awaitable<void> {
    co_await l.wait_for<link_event::Identified>();
    // The levels differ from the starting zeros, so they go out at once. With six channels all of
    // them fit one FanSetMulti, in the order left, right, extras.
    l.send(link_command::SetFans{fans(500, 400, {1, 2, 3, 4})});
    // Long enough for the keep-alives at 200 ms and 400 ms, too short for the one at 600 ms; the
    // count of two heartbeats below depends on it.
    co_await l.pass(450ms);
    l.send(link_command::Close{});
    co_await l.pass(100ms);
  });
  ASSERT_TRUE(h.result) << h.result.error().technical_text();

  // Events: connecting, handshaking, identified, connected ... disconnected.
  ASSERT_GE(h.events.size(), 5u);
  // The first four events are checked by position because their order is part of the contract:
  // Identified comes before Connected. `std::get` throws if another kind of event sits there,
  // which fails the test.
  EXPECT_EQ(std::get<link_event::State>(h.events[0]).state, ConnectionState::Connecting);
  EXPECT_EQ(std::get<link_event::State>(h.events[1]).state, ConnectionState::Handshaking);
  const auto& identity = std::get<link_event::Identified>(h.events[2]).identity;
  EXPECT_EQ(identity.fanChannels, 6);
  EXPECT_EQ(identity.otaSupported, true);
  EXPECT_EQ(identity.product, "Borvane Controller");
  EXPECT_EQ(identity.deviceId, "BV-FAKE-0001");
  EXPECT_EQ(identity.chip, "ESP32-S3");
  EXPECT_EQ(identity.protocolVersion, 1);
  EXPECT_EQ(std::get<link_event::State>(h.events[3]).state, ConnectionState::Connected);
  EXPECT_EQ(h.states().back(), ConnectionState::Disconnected);
  // These two events are the answers to the GetConfig and GetWifiState requests the link makes by
  // itself after the greeting.
  EXPECT_EQ(h.count<link_event::Config>(), 1u);
  EXPECT_EQ(h.count<link_event::WifiState>(), 1u);

  auto sent = h.sim.sent_messages();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<protocol::Hello>(sent[0]));
  EXPECT_TRUE(std::holds_alternative<protocol::GetConfig>(sent[1]));
  EXPECT_TRUE(std::holds_alternative<protocol::GetWifiState>(sent[2]));
  auto multi = h.sent<protocol::FanSetMulti>();
  ASSERT_EQ(multi.size(), 1u);
  // Sequence numbers start at 1 and are shared by both kinds of fan frame: this one takes 1, and
  // the closing FanSet takes 2.
  EXPECT_EQ(multi[0], (protocol::FanSetMulti{{500, 400, 1, 2, 3, 4}, 1}));
  // The closing zero frame is a two-output FanSet carrying the next sequence number.
  ASSERT_TRUE(std::holds_alternative<protocol::FanSet>(sent.back()));
  EXPECT_EQ(std::get<protocol::FanSet>(sent.back()), (protocol::FanSet{0, 0, 2}));
  EXPECT_EQ(h.sim.disconnects, 1);

  // Keep-alive every 200 ms, answered after 5 ms: a latency of 5 ms.
  auto beats = h.sent<protocol::Heartbeat>();
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[0].seq, 1u);
  EXPECT_EQ(beats[1].seq, 2u);
  auto stats = h.all<link_event::Stats>();
  ASSERT_FALSE(stats.empty());
  ASSERT_TRUE(stats.back().stats.latencyMs);
  // Both samples are 5 ms, so smoothing leaves the value at 5.
  EXPECT_FLOAT_EQ(*stats.back().stats.latencyMs, 5.0F);
  // Hello, GetConfig, GetWifiState, the fan frame and the heartbeats sent so far; never the
  // closing zero frame.
  EXPECT_GE(stats.back().stats.packetsSent, 5u);
  // Four frames come before the heartbeats, so the total is 5 or 6, depending on whether the last
  // Stats event was raised before or after the second heartbeat.
  EXPECT_LE(stats.back().stats.packetsSent, 6u);

  auto identified = capture.find("controller identified", "bv_transport::link");
  ASSERT_EQ(identified.size(), 1u);
  EXPECT_EQ(identified[0].field("device"), "BV-FAKE-0001");
  EXPECT_EQ(identified[0].field("fw"), "1.4.2");
  EXPECT_EQ(identified[0].field("tach"), "false");
  EXPECT_EQ(identified[0].field("ota"), "true");
}

TEST(Link, GreetingAnswersArrivingTogetherLogTheIdentificationOnce) {
  // A controller that thaws answers every greeting it was sent meanwhile, and the answers come
  // in one read.
  log::Capture capture;
  testkit::FakeControllerOptions options;
  // The simulated controller stays quiet, so the injected frames are the only answers the link
  // gets.
  options.answering = false;
  LinkHarness h(options);
  protocol::HelloAck ack;
  ack.protocol_version = protocol::kProtocolVersion;
  ack.device_id = "BV-FAKE-0001";
  ack.firmware_version = "1.4.2";
  std::vector<std::uint8_t> answers;
  // Hellos go out at 0, 400, 800, 1200 and 1600 ms, five before the answers arrive at 2 s. The
  // five encoded answers are joined in one buffer so that a single read can deliver them all.
  for (int i = 0; i < 5; ++i) {
    auto frame = protocol::encode(ack);
    ASSERT_TRUE(frame);
    answers.insert(answers.end(), frame->begin(), frame->end());
  }
  h.sim.inject(answers, h.sim.clock.now() + 2s);
  h.run([](LinkHarness& l) -> asio::awaitable<void> { co_await l.wait_for<link_event::Identified>(); });

  // The first answer completes the handshake. The four behind it are still in the same input and
  // must raise neither a second event nor a second log line.
  ASSERT_EQ(h.count<link_event::Identified>(), 1u);
  EXPECT_EQ(capture.find("controller identified", "bv_transport::link").size(), 1u);
}

TEST(Link, ProtocolMismatchAnswers) {
  {
    testkit::FakeControllerOptions o;
    o.handshake = testkit::HandshakeMode::RefuseProtocol;
    LinkHarness h(o);
    h.run([](LinkHarness& l) -> asio::awaitable<void> { co_await l.pass(4s); });
    // The first number is the host's version, the second the controller's. A controller that
    // merely refuses does not tell its version, so the second stays empty; the next case, where
    // the greeting says 2, expects {1, 2}.
    EXPECT_EQ(h.result.error(), TransportError(error::ProtocolMismatch{1, std::nullopt}));
    EXPECT_EQ(h.sim.disconnects, 1);
    EXPECT_EQ(h.states().back(), ConnectionState::Handshaking);
  }
  {
    LinkHarness h;
    h.sim.controller.options().identity.protocol_version = 2;
    h.run([](LinkHarness& l) -> asio::awaitable<void> { co_await l.pass(4s); });
    EXPECT_EQ(h.result.error(), TransportError(error::ProtocolMismatch{1, 2}));
  }
  {
    // Another error code during the handshake is ignored; the HelloAck that follows counts.
    LinkHarness h;
    // Returning nullopt leaves a message to the simulated controller's built-in behaviour, so only
    // the answer to Hello is replaced here.
    h.sim.controller.set_responder([](const protocol::Message& m) -> std::optional<testkit::Reaction> {
      if (!std::holds_alternative<protocol::Hello>(m)) return std::nullopt;
      protocol::HelloAck ack{1, 0x0001, "1.0.0", "rev-a", "BV-2", "ESP32"};
      // Both messages belong to one reaction, the error first. A link that gave up on any error
      // during the handshake would never reach the HelloAck behind it.
      return testkit::Reaction{{protocol::Error{{2, "busy"}}, ack}, false};
    });
    h.run([](LinkHarness& l) -> asio::awaitable<void> { co_await l.wait_for<link_event::Identified>(); });
    ASSERT_TRUE(h.result);
    auto id = h.all<link_event::Identified>();
    ASSERT_EQ(id.size(), 1u);
    // The identity is worked out from the feature bits in that HelloAck: 0x0001 gives two channels
    // and no OTA.
    EXPECT_EQ(id[0].identity.fanChannels, 2);
    EXPECT_EQ(id[0].identity.otaSupported, false);
  }
}

// An unchanged level is held back for 100 ms after the last frame, while a changed one goes out at
// once. The sequence numbers prove which commands were dropped, since a dropped command uses up no
// number.
TEST(Link, FanFramesAreDeduplicatedForAHundredMilliseconds) {
  LinkHarness h(with_features(0x0001));
  h.run([](LinkHarness& l) -> asio::awaitable<void> {
    co_await l.wait_for<link_event::Identified>();
    l.send(link_command::SetFans{fans(0, 0)});  // equal to the start levels, within 100 ms
    co_await l.pass(10ms);
    l.send(link_command::SetFans{fans(300, 300)});
    co_await l.pass(50ms);
    l.send(link_command::SetFans{fans(300, 300)});  // 50 ms later: nothing
    co_await l.pass(100ms);
    l.send(link_command::SetFans{fans(300, 300)});  // 150 ms after the frame: sent again
    co_await l.pass(10ms);
    // This controller has two channels, so the frame carries 300 and 300 just like the one 10 ms
    // earlier. It is sent all the same, because the comparison covers all six levels and not only
    // the two that fit the frame.
    l.send(link_command::SetFans{fans(300, 300, {0, 0, 7, 0})});  // only an extra channel changed
    co_await l.pass(10ms);
  });
  auto frames = h.sent<protocol::FanSet>();
  ASSERT_EQ(frames.size(), 4u);  // three fan frames and the closing one
  // Number 1 belongs to the first 300/300 command: the zero command before it wrote nothing.
  EXPECT_EQ(frames[0], (protocol::FanSet{300, 300, 1}));
  EXPECT_EQ(frames[1], (protocol::FanSet{300, 300, 2}));
  EXPECT_EQ(frames[2], (protocol::FanSet{300, 300, 3}));
  EXPECT_EQ(frames[3], (protocol::FanSet{0, 0, 4}));
  EXPECT_TRUE(h.sent<protocol::FanSetMulti>().empty());
}

TEST(Link, AStopFrameGoesOutEvenRightAfterAnEqualLevelAndIsReportedOnceWritten) {
  LinkHarness h(with_features(0x0001));
  bool written = false;
  std::vector<protocol::FanSet> frames_when_reported;
  h.run([&](LinkHarness& l) -> asio::awaitable<void> {
    co_await l.wait_for<link_event::Identified>();
    l.send(link_command::SetFans{fans(300, 300)});
    co_await l.pass(10ms);
    l.send(link_command::SetFans{fans(0, 0)});
    co_await l.pass(10ms);
    auto promise = std::make_shared<std::promise<void>>();
    // The future has to be taken before the promise is moved into the command. After that the
    // script holds no reference to the promise, so its outcome depends on the link side alone.
    std::future<void> word = promise->get_future();
    l.send(link_command::StopFans{std::move(promise)});  // 10 ms after an equal level
    while (!l.finished && word.wait_for(0s) != std::future_status::ready) co_await l.yield();
    // Copied while the script is still running, because the closing zero frame would otherwise be
    // in the list and could be mistaken for the reported stop.
    frames_when_reported = l.sent<protocol::FanSet>();
    // The wait is zero because the loop above ends only when the future is ready or the link has
    // finished.
    written = written_within(word, 0s);
  });
  EXPECT_TRUE(written);
  // The stop frame is the one reported, not the closing frame after it.
  EXPECT_EQ(frames_when_reported, (std::vector<protocol::FanSet>{{300, 300, 1}, {0, 0, 2}, {0, 0, 3}}));
  // The closing frame still follows an explicit stop and takes the next number, 4.
  EXPECT_EQ(h.sent<protocol::FanSet>().back(), (protocol::FanSet{0, 0, 4}));
}

// Whoever waits for a stop must get an answer even when no frame leaves. Both ways of losing the
// command have to make the future ready with a negative result instead of leaving it pending.
TEST(Link, AStopFrameThatIsNeverWrittenIsReportedSo) {
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "its write fails" : "the queue closes before the link takes it");
    LinkHarness h;
    // Both flags start at the opposite of what is expected, so a script that ends before its last
    // two lines fails the test.
    bool reported = false;
    bool written = true;
    h.run([&](LinkHarness& l) -> asio::awaitable<void> {
      co_await l.wait_for<link_event::Identified>();
      // The value is the index of the first failing send. Taking the number of frames sent so far
      // makes the next one fail, here the stop frame.
      if (fails) l.sim.fail_sends_from = l.sim.sent_frames.size();
      auto promise = std::make_shared<std::promise<void>>();
      std::future<void> word = promise->get_future();
      l.send(link_command::StopFans{std::move(promise)});
      if (fails) {
        while (!l.finished) co_await l.yield();
      } else {
        // There is no co_await between the send and this call, so the script gives the link no
        // turn to take the command.
        l.close_queue();
      }
      reported = word.wait_for(0s) == std::future_status::ready;
      written = written_within(word, 0s);
    });
    EXPECT_TRUE(reported);
    EXPECT_FALSE(written);
  }
}

TEST(Link, StalledPartialFrameIsResynchronised) {
  LinkHarness h;
  h.run([](LinkHarness& l) -> asio::awaitable<void> {
    co_await l.wait_for<link_event::Identified>();
    // The first Stats event comes no sooner than 250 ms after connecting. Waiting 300 ms puts one
    // before the broken bytes, which gives the check for zero framing errors its baseline.
    co_await l.pass(300ms);
    // The beginning of a frame whose remaining bytes never arrive.
    const std::uint8_t half[] = {0xAA, 0x55, 0x01, 0x11, 0x18, 0x00, 0x01};
    l.sim.inject(half);
    co_await l.pass(500ms);
  });
  auto stats = h.all<link_event::Stats>();
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats.front().stats.framingErrors, 0u);
  // The abandoned piece counts as one framing error in total, not one for each of its seven bytes.
  EXPECT_EQ(stats.back().stats.framingErrors, 1u);
}

TEST(Link, WifiCredentialsTravelOnlyOverSerial) {
  // Serial comes last and is the only kind that may send. The other two must answer with an error
  // event and write nothing.
  for (auto kind : {core::TransportKind::Tcp, core::TransportKind::Ble, core::TransportKind::Serial}) {
    SCOPED_TRACE(static_cast<int>(kind));
    log::Capture capture;
    LinkHarness h({}, kind);
    h.run([](LinkHarness& l) -> asio::awaitable<void> {
      co_await l.wait_for<link_event::Identified>();
      l.send(link_command::SetWifi{"Garage", "hunter2-secret"});
      co_await l.pass(100ms);
    });
    auto sent = h.sent<protocol::SetWifi>();
    auto errors = h.all<link_event::Error>();
    if (kind == core::TransportKind::Serial) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], (protocol::SetWifi{"Garage", "hunter2-secret"}));
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_TRUE(sent.empty());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], (link_event::Error{0, "Connect the controller by USB to set up Wi-Fi."}));
    }
    // Checked for all three transports: neither the accepted nor the refused command may leave the
    // password in a log message or in a log field.
    for (const auto& r : capture.records()) {
      EXPECT_EQ(r.message.find("hunter2"), std::string::npos);
      for (const auto& f : r.fields) EXPECT_EQ(f.value.find("hunter2"), std::string::npos);
    }
  }
}

TEST(Link, RebootEndsWithoutErrorEvenWhenItsSendFails) {
  for (bool fail : {false, true}) {
    LinkHarness h;
    h.run([fail](LinkHarness& l) -> asio::awaitable<void> {
      co_await l.wait_for<link_event::Identified>();
      // Makes the Reboot frame itself the first send to fail.
      if (fail) l.sim.fail_sends_from = l.sim.sent_frames.size();
      l.send(link_command::Reboot{});
      co_await l.pass(100ms);
    });
    // A controller that restarts may drop the line before the write completes, so the link ends
    // normally in both rounds and its last state is Disconnected, not Failed.
    EXPECT_TRUE(h.result) << fail;
    auto sent = h.sim.sent_messages();
    ASSERT_GE(sent.size(), 2u);
    // The record of sent messages includes attempts that failed, so Reboot and the closing zero
    // frame appear in the second round as well.
    EXPECT_TRUE(std::holds_alternative<protocol::Reboot>(sent[sent.size() - 2]));
    EXPECT_TRUE(std::holds_alternative<protocol::FanSet>(sent.back()));
    EXPECT_EQ(h.sim.disconnects, 1);
    EXPECT_EQ(h.states().back(), ConnectionState::Disconnected);
  }
}

TEST(Link, FailedSendAfterTheHandshakeStillDisconnects) {
  LinkHarness h;
  h.sim.fail_sends_from = 1;  // the Hello goes out; GetConfig fails
  h.run([](LinkHarness& l) -> asio::awaitable<void> { co_await l.pass(1s); });
  ASSERT_FALSE(h.result);
  EXPECT_EQ(h.result.error(), TransportError(error::Disconnected{}));
  EXPECT_EQ(h.sim.disconnects, 1);
  // Once the greeting has succeeded, a broken connection does end in Failed, unlike a failure
  // during the handshake, which raises no further state.
  EXPECT_EQ(h.states().back(), ConnectionState::Failed);
}

TEST(Link, MainLoopSendFailureEndsTheLinkFailed) {
  LinkHarness h;
  h.run([](LinkHarness& l) -> asio::awaitable<void> {
    co_await l.wait_for<link_event::Identified>();
    l.sim.fail_sends_from = l.sim.sent_frames.size();
    // Any command that writes a frame would do. Unlike Reboot, its failed send counts as a lost
    // connection.
    l.send(link_command::SelfTest{});
    co_await l.pass(100ms);
  });
  EXPECT_EQ(h.result.error(), TransportError(error::Disconnected{}));
  EXPECT_EQ(h.states().back(), ConnectionState::Failed);
  EXPECT_EQ(h.sim.disconnects, 1);
}

TEST(Link, ControllerMessagesBecomeEvents) {
  LinkHarness h;
  h.run([](LinkHarness& l) -> asio::awaitable<void> {
    co_await l.wait_for<link_event::Identified>();
    l.send(link_command::SelfTest{});
    l.send(link_command::ScanWifi{});
    co_await l.pass(50ms);
    // Three of the bits passed against seven expected: 0x3 is not 0x7, so the line is reported at
    // level 0, while the controller's own full 0x1F result gets level 2.
    l.sim.inject(protocol::Message{protocol::SelfTestResult{3, 7}});
    l.sim.inject(protocol::Message{protocol::Error{{42, "fan stalled"}}});
    l.sim.inject(protocol::Message{protocol::Log{{3, "boot"}}});
    l.sim.inject(protocol::Message{protocol::RpmReport{1, 2}});
    co_await l.pass(50ms);
  });
  auto logs = h.all<link_event::Log>();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0], (link_event::Log{2, "self test: passed 0x1F of 0x1F"}));
  EXPECT_EQ(logs[1], (link_event::Log{0, "self test: passed 0x3 of 0x7"}));
  EXPECT_EQ(logs[2], (link_event::Log{3, "boot"}));
  auto errors = h.all<link_event::Error>();
  // Only the injected Error message lands here. The incomplete self test is a log line, not an
  // error event.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], (link_event::Error{42, "fan stalled"}));
  auto networks = h.all<link_event::WifiNetworks>();
  ASSERT_EQ(networks.size(), 1u);
  EXPECT_EQ(networks[0].networks.size(), 2u);
}

// The list of unanswered heartbeats is bounded: after 17 sends it holds numbers 2 to 17, and
// number 1 has been pushed out.
TEST(Link, PendingHeartbeatsKeepTheSixteenNewest) {
  // Nothing is acknowledged for 17 heartbeats; then the evicted first one is acknowledged (no
  // sample), then the second (a sample).
  for (std::uint32_t acked : {1u, 2u}) {
    LinkHarness h;
    h.sim.controller.options().echo_heartbeats = false;
    h.run([acked](LinkHarness& l) -> asio::awaitable<void> {
      co_await l.wait_for<link_event::Identified>();
      // A log line now and then keeps bytes coming: a controller that sent nothing at all while
      // 17 heartbeats went out would be silent past the 3 s limit, which ends the link.
      protocol::Log line;
      line.message = "still here";
      // At one heartbeat every 200 ms, 17 of them take about 3.4 s, longer than the silence limit.
      // Every 50th step of 10 ms injects a log line, which is one each 500 ms. The check of
      // `finished` stops the loop if the link ends anyway.
      for (int step = 1; !l.finished && l.sent<protocol::Heartbeat>().size() < 17; ++step) {
        if (step % 50 == 0) l.sim.inject(protocol::Message{line});
        co_await l.pass(10ms);
      }
      EXPECT_FALSE(l.finished);
      l.sim.inject(protocol::Message{protocol::HeartbeatAck{{0, acked}}});
      // Leaves time for a further Stats event, the only place where the latency shows.
      co_await l.pass(300ms);
    });
    auto stats = h.all<link_event::Stats>();
    ASSERT_FALSE(stats.empty());
    // Number 1 is no longer in the list, so its late answer gives no latency; number 2 is the
    // oldest one kept and gives the first sample.
    EXPECT_EQ(stats.back().stats.latencyMs.has_value(), acked == 2) << acked;
  }
}

TEST(HandleMessage, LatencySamplesFollowThePendingList) {
  core::FakeMonotonicClock clock;
  asio::io_context io;
  auto [tx, rx] = make_queue<LinkEvent>(8);
  StatsTracker stats(clock);
  const auto t0 = clock.now();
  // Ordered from oldest to newest. An acknowledgement removes its own entry and every older one.
  std::vector<PendingHeartbeat> pending{{3, t0}, {4, t0}, {5, t0 + 10ms}, {6, t0 + 20ms}};
  auto ack = [&](std::uint32_t seq) {
    const protocol::Message message = protocol::HeartbeatAck{{0, seq}};
    // `message` is a local that the coroutine may still refer to, so `run` has to finish the
    // coroutine before the lambda returns. `restart` is needed because a context that ran out of
    // work stays stopped and would ignore the next `run`.
    asio::co_spawn(io, handle_message(message, tx, stats, pending, clock), asio::detached);
    io.run();
    io.restart();
  };
  clock.advance(20ms);
  ack(5);  // sent at +10 ms: a 10 ms round trip; 3 and 4 go, 6 stays
  ASSERT_TRUE(stats.stats().latencyMs);
  EXPECT_FLOAT_EQ(*stats.stats().latencyMs, 10.0F);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].seq, 6u);
  ack(9);  // not pending: nothing
  EXPECT_FLOAT_EQ(*stats.stats().latencyMs, 10.0F);
  EXPECT_EQ(pending.size(), 1u);
  // The clock now stands at t0 + 40 ms and number 6 was sent at t0 + 20 ms, hence the 20 ms round
  // trip.
  clock.advance(20ms);
  ack(6);  // a 20 ms round trip after a 10 ms one: 10 + (20 - 10) * 0.3
  EXPECT_FLOAT_EQ(*stats.stats().latencyMs, 13.0F);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(rx.size(), 0u);  // acknowledgements raise no event
}

TEST(Link, StatisticsWaitForTheirWindows) {
  LinkHarness h;
  h.sim.connect_time = 2s;  // the first window starts once connected, not before
  h.run([](LinkHarness& l) -> asio::awaitable<void> {
    co_await l.wait_for<link_event::Identified>();
    co_await l.pass(1200ms);
  });
  auto stats = h.all<link_event::Stats>();
  ASSERT_GE(stats.size(), 4u);
  // Index 3 is the Connected event, after Connecting, Handshaking and Identified.
  const auto connected_at = h.event_times[3];
  // `i` walks all events while `k` counts the Stats events alone, so `stats[k]` always belongs to
  // the event at `i`, and its time can be read from `event_times`.
  for (std::size_t i = 0, k = 0; i < h.events.size(); ++i) {
    if (!std::holds_alternative<link_event::Stats>(h.events[i])) continue;
    EXPECT_GE(h.event_times[i] - connected_at, 250ms);
    const auto& s = stats[k++].stats;
    // Rates need a window of 500 ms, twice the 250 ms before the first report. Reports that come
    // earlier must show zero instead of a rate from a partial window.
    if (h.event_times[i] - connected_at < 500ms) {
      EXPECT_EQ(s.txRateHz, 0.0F);
      EXPECT_EQ(s.rxRateHz, 0.0F);
    }
  }
  EXPECT_GT(stats.back().stats.txRateHz, 0.0F);
  EXPECT_TRUE(stats.back().stats.lastPacketAgeMs.has_value());
}

