// The fake controller driven through the real transports: both carry its frames both ways, and
// its scripting works as the link and update tests will need it.

#include "bv/testkit/fake_controller.hpp"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "bv/core/digest.hpp"
#include "bv/protocol/frame_codec.hpp"
#include "bv/testkit/run_awaitable.hpp"
#include "bv/transport/registry.hpp"

namespace bv::transport {
namespace {

using namespace std::chrono_literals;
using testkit::FakeController;
using testkit::HandshakeMode;
using testkit::run_awaitable;

// The host side: a real transport plus a frame decoder.
class Host {
 public:
  // Opening only makes the transport, so connect() has to come before the first send or read. A
  // device that cannot be opened makes value() throw, which fails the test right here.
  explicit Host(const core::DiscoveredDevice& device) : transport_(open(device).value()) {}

  // Host has no thread of its own. Each operation is run to its end on io_ by run_awaitable, so
  // calls follow one another on the test's thread and nothing is read from the controller between
  // them.
  TransportResult<void> connect() { return run_awaitable(io_, transport_->connect()); }
  TransportResult<void> disconnect() { return run_awaitable(io_, transport_->disconnect()); }

  // A failed ASSERT leaves just this function. The test body runs on and then fails once more
  // where it misses the answer.
  void send(const protocol::Message& m) {
    auto frame = protocol::encode(m);
    ASSERT_TRUE(frame.has_value());
    send_raw(*frame);
  }
  // Takes any bytes, whole frame or not, so that a test can send the beginning of a frame and stop
  // there.
  void send_raw(std::span<const std::uint8_t> bytes) {
    auto sent = run_awaitable(io_, transport_->send(bytes, kDeadLinkBound));
    ASSERT_TRUE(sent.has_value()) << sent.error();
  }

  // The next message from the controller; nothing if none arrives within five seconds (or the
  // transport fails, which `last_error` then tells).
  std::optional<protocol::Message> next() {
    // A hundred empty reads of 50 ms make up the five seconds. Messages left over from an earlier
    // read are handed out before the transport is touched again, and bytes that complete no
    // message neither count as idle nor reset the count.
    for (int idle = 0; pending_.empty() && idle < 100;) {
      std::array<std::uint8_t, 1024> buffer{};
      auto n = run_awaitable(io_, transport_->recv(buffer, 50ms));
      // What was decoded before the failure has already been handed out, since the loop reads
      // again only with pending_ empty. last_error is not cleared by a later success.
      if (!n) {
        last_error = n.error();
        return std::nullopt;
      }
      // Zero bytes without an error means that the 50 ms passed with nothing to read. It is not
      // the end of the connection, which comes as an error.
      if (*n == 0) {
        ++idle;
        continue;
      }
      // One read can hold several messages, or a part of one. The decoder keeps the unfinished
      // part for the next push, and whole messages queue up in the order they arrived.
      for (auto& m : decoder_.push(std::span(buffer.data(), *n))) pending_.push_back(std::move(m));
    }
    if (pending_.empty()) return std::nullopt;
    // The message is moved out first because erase destroys the element it sat in.
    auto m = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return m;
  }

  // Takes the next message whatever its type. One of another type is used up and reported as a
  // failure here, so an answer that should not have come is caught by the next call. Silence gives
  // an empty result with no failure of its own, which is why callers assert on it.
  template <class M>
  std::optional<M> next_as() {
    auto m = next();
    if (!m) return std::nullopt;
    if (auto* p = std::get_if<M>(&*m)) return *p;
    ADD_FAILURE() << "unexpected " << protocol::debug_text(*m);
    return std::nullopt;
  }

  // Still empty after next() has merely run out of time, which tells a silent controller from a
  // lost connection.
  std::optional<TransportError> last_error;

 private:
  // Declared before transport_ and so destroyed after it: the transport must not outlive the
  // io_context its operations ran on.
  asio::io_context io_;
  std::unique_ptr<DeviceTransport> transport_;
  protocol::FrameDecoder decoder_;
  std::vector<protocol::Message> pending_;
};

enum class Carrier { Tcp, Pty };

// Uses EXPECT because the fatal ASSERT needs a function that returns void. A failure comes back as
// null, so every test asserts on the pointer before using it.
std::unique_ptr<FakeController> make_fake(Carrier carrier, testkit::FakeControllerOptions options = {}) {
  auto fake = carrier == Carrier::Tcp ? FakeController::listen_tcp(std::move(options))
                                      : FakeController::open_pty(std::move(options));
  EXPECT_TRUE(fake.has_value()) << fake.error();
  return fake ? std::move(*fake) : nullptr;
}

// Each TEST_P below runs once per carrier, with the carrier as its parameter. Where the two behave
// differently the test asks GetParam().
class FakeControllerOverTransport : public ::testing::TestWithParam<Carrier> {};

// Walks through one request of each sort on a single connection, reading every answer before the
// next request goes out. The count of recorded messages at the end relies on exactly these sends.
TEST_P(FakeControllerOverTransport, AnswersTheHandshakeHeartbeatsAndRequests) {
  auto fake = make_fake(GetParam());
  ASSERT_TRUE(fake);
  EXPECT_EQ(fake->kind(), GetParam() == Carrier::Tcp ? core::TransportKind::Tcp
                                                     : core::TransportKind::Serial);
  Host host(fake->device());
  ASSERT_TRUE(host.connect().has_value());

  host.send(protocol::host_hello());
  const auto ack = host.next_as<protocol::HelloAck>();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->protocol_version, 1);
  EXPECT_EQ(ack->device_features, 0x0012);
  EXPECT_EQ(ack->device_id, "BV-FAKE-0001");
  EXPECT_EQ(ack->chip, "ESP32-S3");

  protocol::Heartbeat hb;
  hb.host_time_ms = 1234;
  hb.seq = 77;
  host.send(hb);
  const auto hb_ack = host.next_as<protocol::HeartbeatAck>();
  ASSERT_TRUE(hb_ack.has_value());
  EXPECT_EQ(hb_ack->seq, 77U);
  EXPECT_EQ(hb_ack->host_time_ms, 1234U);

  host.send(protocol::GetConfig{});
  const auto config = host.next_as<protocol::Config>();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->status_interval_ms, 250);

  // The acknowledgement must carry the values just sent, 2000 and 0x0005, which shows that the
  // fake took the settings in and did not send a fixed answer.
  host.send(protocol::SetConfig{protocol::DeviceConfigMsg{2000, 20000, 100, 0x0005, 0}});
  const auto config_ack = host.next_as<protocol::ConfigAck>();
  ASSERT_TRUE(config_ack.has_value());
  EXPECT_EQ(config_ack->failsafe_timeout_ms, 2000U);
  EXPECT_EQ(config_ack->flags, 0x0005);

  host.send(protocol::WifiScan{});
  const auto scan = host.next_as<protocol::WifiScanResult>();
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->networks.size(), 2U);
  EXPECT_EQ(scan->networks[0].ssid, "Garage");

  host.send(protocol::SelfTest{});
  const auto self_test = host.next_as<protocol::SelfTestResult>();
  ASSERT_TRUE(self_test.has_value());
  EXPECT_EQ(self_test->passed, self_test->checked);

  protocol::FanSetMulti fans;
  fans.outputs = {500, 250, 1000, 0, 1, 999};
  fans.seq = 1;
  host.send(fans);
  // No answer to a fan frame is expected, so the test waits until the fake has recorded it.
  // Reading applied() straight after the send would race with the fake's thread.
  ASSERT_TRUE(fake->wait_for<protocol::FanSetMulti>().has_value());
  EXPECT_EQ(fake->applied(), (std::array<std::uint16_t, 6>{500, 250, 1000, 0, 1, 999}));

  // The controller speaks unasked too.
  ASSERT_TRUE(fake->send_status());
  const auto status = host.next_as<protocol::StatusMulti>();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status.applied_left, 500);
  // The status splits the six outputs: the first is applied_left, and the last four, 1000, 0, 1
  // and 999, are in `extra`.
  EXPECT_EQ(status->extra, (std::array<std::uint16_t, 4>{1000, 0, 1, 999}));

  // Everything the host sent was recorded in order.
  const auto received = fake->received();
  // Hello, Heartbeat, GetConfig, SetConfig, WifiScan, SelfTest and FanSetMulti make seven, so the
  // fan frame is at index 6. The status went the other way and is not among them.
  ASSERT_EQ(received.size(), 7U);
  EXPECT_TRUE(std::holds_alternative<protocol::Hello>(received[0]));
  EXPECT_TRUE(std::holds_alternative<protocol::Heartbeat>(received[1]));
  EXPECT_TRUE(std::holds_alternative<protocol::FanSetMulti>(received[6]));
  EXPECT_EQ(fake->connections(), 1U);
}

// Silence is proved without waiting for it: a message that should get no answer is followed by one
// that does, and next_as fails if anything else comes first. A setting is changed only once the
// fake is known to have received what was sent before, or the change could reach an earlier
// message.
TEST_P(FakeControllerOverTransport, CanIgnoreOrRefuseTheHandshakeAndDropAnswers) {
  auto fake = make_fake(GetParam());
  ASSERT_TRUE(fake);
  Host host(fake->device());
  ASSERT_TRUE(host.connect().has_value());

  // Ignored: the next answer the host sees is the heartbeat's.
  fake->set_handshake(HandshakeMode::Ignore);
  host.send(protocol::host_hello());
  host.send(protocol::Heartbeat{0, 1});
  ASSERT_TRUE(host.next_as<protocol::HeartbeatAck>().has_value());

  fake->set_handshake(HandshakeMode::RefuseProtocol);
  host.send(protocol::host_hello());
  const auto refusal = host.next_as<protocol::Error>();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->code, 1);

  // One answer dropped, then answering again.
  fake->set_handshake(HandshakeMode::Answer);
  // Two Hellos go out and one answer is dropped, so a single HelloAck comes back. Were both
  // answered, the second would turn up in front of the WifiState awaited below.
  fake->drop_next_answers(1);
  host.send(protocol::host_hello());
  host.send(protocol::host_hello());
  ASSERT_TRUE(host.next_as<protocol::HelloAck>().has_value());
  EXPECT_EQ(fake->dropped_answers(), 1U);

  // Heartbeats not echoed; silence altogether.
  fake->set_echo_heartbeats(false);
  host.send(protocol::Heartbeat{0, 2});
  // An echo of heartbeat 2 would arrive before this answer and fail the next_as for WifiState.
  host.send(protocol::GetWifiState{});
  ASSERT_TRUE(host.next_as<protocol::WifiState>().has_value());
  fake->set_answering(false);
  host.send(protocol::GetConfig{});
  // With answering off there is no reply to wait for, so the fake's own record shows that
  // GetConfig has arrived. Switching answers on again before that could get it answered after all.
  ASSERT_TRUE(fake->wait_for<protocol::GetConfig>().has_value());
  fake->set_answering(true);
  // Both requests go out before either answer is read, so that two delayed answers are waiting at
  // the same time.
  fake->set_reply_delay(30ms);
  host.send(protocol::SelfTest{});
  host.send(protocol::GetWifiState{});
  // Delayed answers keep their order (the unanswered GetConfig stays unanswered).
  ASSERT_TRUE(host.next_as<protocol::SelfTestResult>().has_value());
  ASSERT_TRUE(host.next_as<protocol::WifiState>().has_value());
}

// A responder sees each message first. The messages in the reaction it returns are sent in their
// order, and an empty result leaves the message to the default answer.
TEST_P(FakeControllerOverTransport, AResponderReplacesTheDefaultAnswer) {
  auto fake = make_fake(GetParam());
  ASSERT_TRUE(fake);
  fake->set_responder([](const protocol::Message& m) -> std::optional<testkit::Reaction> {
    if (const auto* hello = std::get_if<protocol::Hello>(&m)) {
      protocol::HelloAck ack;
      // The host sends version 1, so the answer says 2. The default answer says 1, so the number
      // shows which of the two replied.
      ack.protocol_version = static_cast<std::uint16_t>(hello->protocol_version + 1);
      return testkit::Reaction{{ack, protocol::Log{protocol::LogMsg{2, "booted"}}}, false};
    }
    return std::nullopt;
  });
  Host host(fake->device());
  ASSERT_TRUE(host.connect().has_value());
  host.send(protocol::host_hello());
  const auto ack = host.next_as<protocol::HelloAck>();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->protocol_version, 2);
  const auto log = host.next_as<protocol::Log>();
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->message, "booted");
  host.send(protocol::GetConfig{});  // not the responder's: answered as usual
  EXPECT_TRUE(host.next_as<protocol::Config>().has_value());
}

// Sends 1000 bytes as chunks of 512 and 488, with a misplaced chunk in between that must change
// nothing. The digest covers the whole image and is given up front, before any of it is sent.
TEST_P(FakeControllerOverTransport, ReceivesAnOverTheAirImageAndChecksItsDigest) {
  auto fake = make_fake(GetParam());
  ASSERT_TRUE(fake);
  Host host(fake->device());
  ASSERT_TRUE(host.connect().has_value());

  std::vector<std::uint8_t> image(1000);
  // Byte i is i * 7 modulo 256, so byte 37 is 259 - 256 = 3. The varying content makes a shifted
  // or missing piece show up in the comparison with the image at the end.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  protocol::OtaBegin begin;
  begin.total_size = 1000;
  begin.sha256 = core::sha256(image);
  begin.chunk_size = 512;
  host.send(begin);
  auto ack = host.next_as<protocol::OtaAck>();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->result, 0);

  host.send(protocol::OtaChunk{0, {image.begin(), image.begin() + 512}});
  ack = host.next_as<protocol::OtaAck>();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->received, 512U);
  // A chunk at the wrong offset is refused with what the controller holds.
  host.send(protocol::OtaChunk{100, {image.begin(), image.begin() + 10}});
  ack = host.next_as<protocol::OtaAck>();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->result, 1);
  EXPECT_EQ(ack->received, 512U);
  // The offset has to equal the number of bytes already held, still 512 after the refusal. The
  // remaining 488 bytes bring the count to 1000.
  host.send(protocol::OtaChunk{512, {image.begin() + 512, image.end()}});
  ack = host.next_as<protocol::OtaAck>();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->received, 1000U);

  host.send(protocol::OtaEnd{});
  ack = host.next_as<protocol::OtaAck>();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->result, 0);
  // The acknowledgement of OtaEnd is read first, so the fake has finished its check by the time
  // its state is looked at.
  EXPECT_TRUE(fake->ota_verified());
  EXPECT_EQ(fake->ota_image(), image);
}

// The same close looks different on each carrier: over TCP the last message must arrive before the
// error, while over the pseudo-terminal it may be lost. Both must end with the disconnected error
// on the host and be noticed by the fake.
TEST_P(FakeControllerOverTransport, ClosingTheConnectionIsSeenAsDisconnected) {
  auto fake = make_fake(GetParam());
  ASSERT_TRUE(fake);
  Host host(fake->device());
  ASSERT_TRUE(host.connect().has_value());
  host.send(protocol::host_hello());
  ASSERT_TRUE(host.next_as<protocol::HelloAck>().has_value());
  ASSERT_TRUE(fake->send(protocol::Log{protocol::LogMsg{1, "going away"}}));
  fake->close_connection();
  if (GetParam() == Carrier::Tcp) {
    // A message sent before the close still arrives over TCP; an unplugged serial device takes
    // what the host has not read yet with it.
    ASSERT_TRUE(host.next_as<protocol::Log>().has_value());
    EXPECT_FALSE(host.next().has_value());
  } else {
    // Allows none or some of the log to come through, but nothing else. The loop ends when next()
    // comes back empty, through the error or after five idle seconds.
    for (auto m = host.next(); m; m = host.next()) EXPECT_TRUE(std::holds_alternative<protocol::Log>(*m));
  }
  // Rules out the idle end of next(), which would have left last_error empty.
  EXPECT_EQ(host.last_error, disconnected());
  EXPECT_TRUE(fake->wait_for_disconnect());
}

TEST_P(FakeControllerOverTransport, ANewConnectionStartsAFreshSession) {
  auto fake = make_fake(GetParam());
  ASSERT_TRUE(fake);
  {
    Host host(fake->device());
    ASSERT_TRUE(host.connect().has_value());
    host.send(protocol::host_hello());
    ASSERT_TRUE(host.next_as<protocol::HelloAck>().has_value());
    // The header of a longer frame, then the host goes away. Were it kept, it would swallow the
    // next connection's Hello.
    auto frame = protocol::encode(protocol::Log{protocol::LogMsg{2, "a message of some length"}}).value();
    // Cut to the header alone, the frame announces a body that never comes, so the fake's decoder
    // has to hold on to it.
    frame.resize(protocol::kHeaderSize);
    host.send_raw(frame);
    // Without this wait the host could be gone before the header was read, and the test would pass
    // with nothing left over to forget.
    ASSERT_TRUE(fake->wait_until([](const testkit::FakeControllerCore& core) {
      return !core.decoder().buffered().empty();
    }));
    ASSERT_TRUE(host.disconnect().has_value());
  }
  // The old session has to be over before the new one begins, so that the two are counted apart.
  ASSERT_TRUE(fake->wait_for_disconnect());
  Host again(fake->device());
  ASSERT_TRUE(again.connect().has_value());
  again.send(protocol::host_hello());
  ASSERT_TRUE(again.next_as<protocol::HelloAck>().has_value());
  EXPECT_EQ(fake->connections(), 2U);
  // The second Hello was decoded whole, and the record of the first is kept across connections.
  EXPECT_EQ(fake->received_of<protocol::Hello>().size(), 2U);
}

// The HelloAck must be the first message to arrive, so a status sent before the handshake would
// fail the test. Three in a row then show that the sending repeats.
TEST_P(FakeControllerOverTransport, SendsStatusPeriodicallyOnceIdentified) {
  testkit::FakeControllerOptions options;
  options.identity.device_features = protocol::kFeatureOta;  // two outputs: plain Status
  options.status_interval = 10ms;
  auto fake = make_fake(GetParam(), options);
  ASSERT_TRUE(fake);
  Host host(fake->device());
  ASSERT_TRUE(host.connect().has_value());
  host.send(protocol::host_hello());
  ASSERT_TRUE(host.next_as<protocol::HelloAck>().has_value());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(host.next_as<protocol::Status>().has_value());
}

// The lambda gives the parameter part of each test's name, so a failure reads as Tcp or Pty
// instead of an index.
INSTANTIATE_TEST_SUITE_P(BothCarriers, FakeControllerOverTransport,
                         ::testing::Values(Carrier::Tcp, Carrier::Pty),
                         [](const auto& info) { return info.param == Carrier::Tcp ? "Tcp" : "Pty"; });

TEST(FakeController, ListensOnLoopbackOnly) {
  EXPECT_FALSE(FakeController::listen_tcp({}, "0.0.0.0").has_value());
  EXPECT_FALSE(FakeController::listen_tcp({}, "192.168.1.10").has_value());
  EXPECT_TRUE(FakeController::listen_tcp({}, "127.0.0.2").has_value());
}

// A plain loopback client, which can tell when the fake's kernel has taken what it sent: then
// nothing of it is left unacknowledged in the client's send queue.
class PlainClient {
 public:
  // Does not throw. A failed socket or connect shows in connected(), which has to be checked
  // before deliver() is used.
  explicit PlainClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ~PlainClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns the descriptor; a copy would close it a second time.
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  bool connected() const { return connected_; }
  // Sends `message` and waits until the other end's kernel has acknowledged all of it.
  bool deliver(const protocol::Message& message) {
    const auto frame = testkit::FakeControllerCore::frame(message);
    // A short write counts as a failure and is not continued. MSG_NOSIGNAL turns a closed peer
    // into an error return, where SIGPIPE would end the whole test program.
    if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
    const auto until = std::chrono::steady_clock::now() + testkit::kWaitLimit;
    int unacknowledged = 0;
    // On a TCP socket TIOCOUTQ gives the bytes not yet acknowledged by the peer. At zero they are
    // in the other kernel's receive queue, whether or not the fake has read them. The count is
    // polled every millisecond until kWaitLimit is reached.
    while (::ioctl(fd_, TIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return unacknowledged == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The fake's thread may get round to a read late; the frames keep the time they arrived. What
// one read takes has the time of its latest bytes, which none of them came after.
TEST(FakeController, OverTcpFanFramesKeepTheTimeTheyArrivedHoweverLateTheyAreRead) {
  auto fake = FakeController::listen_tcp();
  ASSERT_TRUE(fake.has_value()) << fake.error();
  PlainClient client((*fake)->port());
  ASSERT_TRUE(client.connected());
  // The fake must have accepted the connection before its reading is paused, so that the pause
  // applies to this connection.
  ASSERT_TRUE((*fake)->wait_for_connections(1));

  (*fake)->set_reading(false);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.deliver(protocol::FanSet{300, 300, 1}));
  // Taken after the first frame has arrived and before the second is sent, so it separates the two
  // arrivals.
  const auto between = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.deliver(protocol::FanSet{0, 0, 2}));
  // Taken before reading resumes. A frame stamped when it was read would be later than this and
  // fail the check below.
  const auto resumed = std::chrono::steady_clock::now();
  (*fake)->set_reading(true);
  ASSERT_TRUE((*fake)->wait_until([](const testkit::FakeControllerCore& c) { return c.fan_frames().size() == 2; }));

  const std::vector<testkit::FanFrame> frames = (*fake)->fan_frames();
  EXPECT_FALSE(frames[0].zero());
  EXPECT_TRUE(frames[1].zero());
  // Both waited in one read, which has the second frame's arrival.
  EXPECT_EQ(frames[0].at, frames[1].at);
  // Later than `between` means that the time is the second frame's arrival, not the first's;
  // earlier than `resumed` means that it is not the time of the read.
  EXPECT_GT(frames[1].at, between);
  EXPECT_LT(frames[1].at, resumed);
  EXPECT_GT(frames[0].at, before);
}

// The identity offers six outputs and no update feature, so even the opening message of an update
// gets result 1, where an accepted one gets 0.
TEST(FakeController, AnOtaBeginWithoutTheFeatureIsRefused) {
  testkit::FakeControllerOptions options;
  options.identity.device_features = protocol::kFeatureSixOutputs;
  auto fake = FakeController::listen_tcp(options);
  ASSERT_TRUE(fake.has_value());
  Host host((*fake)->device());
  ASSERT_TRUE(host.connect().has_value());
  host.send(protocol::OtaBegin{});
  const auto ack = host.next_as<protocol::OtaAck>();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->result, 1);
}

}  // namespace
}  // namespace bv::transport
