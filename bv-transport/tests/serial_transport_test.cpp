/*
 * Runs the serial transport against a pseudo-terminal: the transport opens the slave end while the
 * test plays the device on the master end. The tests cover raw byte transfer, line settings,
 * timeouts, exclusive access, and what send and recv report when there is no connection.
 * Awaitables are driven to completion one at a time on a shared io_context, except where a
 * disconnect is raced against a waiting read. A fake lister stands in for the machine's ports,
 * because the error for a failed open depends on whether the path is listed. The last test drives
 * the lower serial port layer directly, without the transport.
 */
#include "bv/transport/serial_transport.hpp"

#include <termios.h>

#include <gtest/gtest.h>


#include <asio/io_context.hpp>

#include "bv/testkit/pty.hpp"
#include "bv/testkit/run_awaitable.hpp"
#include "disconnect_race.hpp"

namespace bv::transport {

using namespace bv::serial;
namespace {

using namespace std::chrono_literals;
using testkit::run_awaitable;

// Captures the paths by value, so the lister stays valid after the argument is gone. Each call
// builds a fresh successful result; an empty list means no ports, not a failed listing.
PortLister listing(std::vector<std::string> paths) {
  return [paths] {
    std::vector<ListedPort> ports;
    // The fields are set by position (path, type, vendor id, product id, then three left empty),
    // so this line depends on the declaration order of ListedPort.
    for (const auto& p : paths) ports.push_back(ListedPort{p, PortType::Usb, 0x10C4, 0xEA60, {}, {}, {}});
    return std::expected<std::vector<ListedPort>, std::string>{ports};
  };
}

// Gives each test a fresh terminal pair and io_context. Transports are locals of the test bodies,
// so they are destroyed before the io_context they ran on.
class SerialTransportOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = testkit::PtyPair::open();
    // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the bodies can
    // dereference pty without checking it.
    ASSERT_TRUE(opened.has_value()) << opened.error();
    pty.emplace(std::move(*opened));
  }

  // Reads from the transport until `count` bytes arrived (or a read fails or returns nothing
  // for a long while, which fails the test).
  std::vector<std::uint8_t> receive(SerialTransport& t, std::size_t count) {
    std::vector<std::uint8_t> got;
    std::array<std::uint8_t, 64> buffer{};
    // Only empty reads count towards the limit, and the count is not reset by data: 50 of them at
    // 100 ms each give up after about 5 seconds. Stopping there returns a short result, which the
    // caller's comparison then reports.
    for (int idle = 0; got.size() < count && idle < 50;) {
      auto n = run_awaitable(io, t.recv(buffer, 100ms));
      if (!n) {
        // ASSERT macros need a function returning void, so the failure is recorded here and the
        // loop is left by hand.
        ADD_FAILURE() << n.error();
        break;
      }
      if (*n == 0) ++idle;
      // Appends just the *n bytes of this read, since the rest of the buffer may hold older data.
      // The total may exceed count, so surplus bytes show up in the comparison as well.
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    return got;
  }

  asio::io_context io;
  std::optional<testkit::PtyPair> pty;
};

TEST_F(SerialTransportOnPty, CarriesEveryByteValueUnchangedBothWays) {
  // The port is not in the lister's list, yet connecting works: a successful open does not need
  // the path to be listed.
  SerialTransport t(pty->slave_path(), kControllerBaud, listing({}));
  EXPECT_EQ(t.kind(), core::TransportKind::Serial);
  EXPECT_EQ(t.address(), pty->slave_path());
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());

  // CR, XON, XOFF and every other value, which a terminal in cooked mode would translate or eat.
  std::vector<std::uint8_t> bytes{0x0D, 0x11, 0x13, 0x0A, 0x0D, 0x0A, 0x03, 0x04, 0x1A, 0x7F};
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  // With the ten bytes above, 266 are sent, so receive needs at least five reads of its 64-byte
  // buffer.
  for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<std::uint8_t>(v));

  ASSERT_TRUE(run_awaitable(io, t.send(bytes, kDeadLinkBound)).has_value());
  EXPECT_EQ(pty->read_exactly(bytes.size()), bytes);

  ASSERT_TRUE(pty->write(bytes).has_value());
  EXPECT_EQ(receive(t, bytes.size()), bytes);
}

TEST_F(SerialTransportOnPty, ConnectSetsTheControllerLineSettings) {
  SerialTransport t(pty->slave_path(), kControllerBaud, listing({}));
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  // The settings of a pseudo-terminal's slave end are read through its master.
  termios tio{};
  ASSERT_EQ(::tcgetattr(pty->master_fd(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B921600));
  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B921600));
  // CSIZE masks a field of several bits, so the masked value is compared with CS8 instead of being
  // tested for non-zero.
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0U);  // no parity, 1 stop bit, no RTS/CTS
  // With these input flags on, binary data would change on the way in: IXON swallows 0x11 and
  // 0x13, ICRNL turns 0x0D into 0x0A, and ISTRIP clears the top bit of each byte.
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0U);
  // ICANON would hold bytes back until a line end, ECHO would send received data back to the
  // device, and ISIG would treat 0x03 as an interrupt key.
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
  EXPECT_EQ(tio.c_oflag & OPOST, 0U);
}

// A quiet line is a success with zero bytes, which callers must keep apart from the disconnected
// error. A zero timeout means a single look at the port, not an endless wait.
TEST_F(SerialTransportOnPty, RecvReturnsZeroWhenNothingArrives) {
  SerialTransport t(pty->slave_path(), kControllerBaud, listing({}));
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  std::array<std::uint8_t, 16> buffer{};
  auto n = run_awaitable(io, t.recv(buffer, 20ms));
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 0U);
  n = run_awaitable(io, t.recv(buffer, 0ns));
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 0U);
}

TEST_F(SerialTransportOnPty, RecvGivesWhatIsAlreadyThereEvenWithAZeroTimeout) {
  SerialTransport t(pty->slave_path(), kControllerBaud, listing({}));
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  ASSERT_TRUE(pty->write(std::vector<std::uint8_t>{0xAA, 0x55, 0x01}).has_value());
  // The first byte is waited for; the other two arrived with it and are there at once.
  std::array<std::uint8_t, 1> one{};
  auto n = run_awaitable(io, t.recv(one, 5s));
  ASSERT_TRUE(n.has_value());
  ASSERT_EQ(*n, 1U);
  EXPECT_EQ(one[0], 0xAA);
  std::array<std::uint8_t, 16> rest{};
  n = run_awaitable(io, t.recv(rest, 0ns));
  ASSERT_TRUE(n.has_value());
  ASSERT_EQ(*n, 2U);
  EXPECT_EQ(rest[0], 0x55);
  EXPECT_EQ(rest[1], 0x01);
}

// The 5 seconds are only an upper bound: losing the other end must end the read with an error, not
// with the zero bytes of a timeout. A send afterwards must report the same error.
TEST_F(SerialTransportOnPty, CloseOfTheOtherEndIsDisconnected) {
  SerialTransport t(pty->slave_path(), kControllerBaud, listing({}));
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  pty->close_master();
  std::array<std::uint8_t, 16> buffer{};
  auto n = run_awaitable(io, t.recv(buffer, 5s));
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), disconnected());
  auto sent = run_awaitable(io, t.send(std::vector<std::uint8_t>{1, 2, 3}, kDeadLinkBound));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), disconnected());
}

TEST_F(SerialTransportOnPty, ASecondOpenOfTheSamePortIsRefusedUntilTheFirstCloses) {
  SerialTransport first(pty->slave_path(), kControllerBaud, listing({pty->slave_path()}));
  SerialTransport second(pty->slave_path(), kControllerBaud, listing({pty->slave_path()}));
  ASSERT_TRUE(run_awaitable(io, first.connect()).has_value());

  // The refused object is used again below, so a failed connect must leave it able to connect
  // later.
  auto refused = run_awaitable(io, second.connect());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), TransportError{error::PortBusy{pty->slave_path()}});
  // The first one is undisturbed.
  ASSERT_TRUE(run_awaitable(io, first.send(std::vector<std::uint8_t>{0x42}, kDeadLinkBound)).has_value());
  EXPECT_EQ(pty->read_exactly(1), std::vector<std::uint8_t>{0x42});

  ASSERT_TRUE(run_awaitable(io, first.disconnect()).has_value());
  ASSERT_TRUE(run_awaitable(io, second.connect()).has_value());
  // A raw serial port of our own is refused too while the transport holds it.
  EXPECT_EQ(SerialPort::open(pty->slave_path(), kControllerBaud).error().kind,
            SerialErrorKind::Busy);
}

// The port is held exclusively, so the second connect can succeed only if the transport lets go of
// its own first handle before opening again; otherwise it would be refused as busy.
TEST_F(SerialTransportOnPty, ConnectAgainReopensThePort) {
  SerialTransport t(pty->slave_path(), kControllerBaud, listing({}));
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  ASSERT_TRUE(run_awaitable(io, t.send(std::vector<std::uint8_t>{7, 8}, kDeadLinkBound)).has_value());
  EXPECT_EQ(pty->read_exactly(2), (std::vector<std::uint8_t>{7, 8}));
}

TEST_F(SerialTransportOnPty, SendAndRecvBeforeConnectAndAfterDisconnectAreDisconnected) {
  SerialTransport t(pty->slave_path(), kControllerBaud, listing({}));
  std::array<std::uint8_t, 4> buffer{};
  const std::vector<std::uint8_t> bytes{1};
  // Round 0 tests a transport that was never connected, then connects and disconnects it; round 1
  // repeats the same checks after that disconnect. Disconnect is called twice per round because
  // repeating it must also succeed.
  for (int round = 0; round < 2; ++round) {
    auto sent = run_awaitable(io, t.send(bytes, kDeadLinkBound));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), disconnected());
    auto got = run_awaitable(io, t.recv(buffer, 1ms));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), disconnected());
    if (round == 0) {
      ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
    }
    EXPECT_TRUE(run_awaitable(io, t.disconnect()).has_value());
    EXPECT_TRUE(run_awaitable(io, t.disconnect()).has_value());
  }
}

// The port closes at the disconnect, not when the read waiting on it has finished: connecting
// again is not refused by our own exclusive lock.
TEST_F(SerialTransportOnPty, ADisconnectAsAWaitingReadTimesOutEndsTheReadAndClosesThePort) {
  SerialTransport t(pty->slave_path(), kControllerBaud, listing({}));
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(run_awaitable(io, t.connect()).has_value()) << "round " << round;
    // The value checked is the outcome of the read, not of the disconnect. Although the read's
    // timeout expires at about the same moment, it must end as disconnected and not as a
    // successful read of zero bytes.
    const auto read = test::disconnect_as_a_read_times_out(io, t);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), disconnected());
  }
}

TEST(SerialTransport, ConnectToAMissingPathIsNotFound) {
  asio::io_context io;
  SerialTransport t("/dev/borvane-no-such-port", kControllerBaud, listing({}));
  auto r = run_awaitable(io, t.connect());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TransportError{error::NotFound{}});
}

// /dev/null exists and can be opened but refuses terminal settings. The same failure is reported
// in two ways: as a missing port when the lister does not know the path, and as an I/O error
// naming the path when it does.
TEST(SerialTransport, ConnectToSomethingThatIsNotATerminalIsNotFoundUnlessListed) {
  asio::io_context io;
  SerialTransport unlisted("/dev/null", kControllerBaud, listing({}));
  auto r = run_awaitable(io, unlisted.connect());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TransportError{error::NotFound{}});

  SerialTransport listed("/dev/null", kControllerBaud, listing({"/dev/null"}));
  r = run_awaitable(io, listed.connect());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), TransportErrorKind::Io);
  EXPECT_NE(r.error().technical_text().find("/dev/null"), std::string::npos);
}

// The listed flag decides whether the fake lister contains the failing path, the second input of
// the mapping besides the error kind.
struct OpenErrorCase {
  SerialErrorKind kind;
  bool listed;
  TransportError expected;
};

class SerialOpenErrors : public ::testing::TestWithParam<OpenErrorCase> {};

TEST_P(SerialOpenErrors, MapToTransportErrors) {
  const auto& c = GetParam();
  const std::string path = "/dev/ttyUSB7";
  const SerialPortError e{c.kind, 0, "open /dev/ttyUSB7: it broke"};
  // The message is the same in every row, so the Io row also proves that the text is passed on
  // unchanged.
  EXPECT_EQ(serial_open_error(e, path, listing(c.listed ? std::vector<std::string>{path}
                                                        : std::vector<std::string>{})),
            c.expected);
}

// Two kinds depend on the listing. NotFound becomes PortBusy for a listed path, since the port is
// evidently there but cannot be opened. Other keeps its text as an Io error for a listed path and
// becomes NotFound for an unlisted one.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialOpenErrors,
    ::testing::Values(
        OpenErrorCase{SerialErrorKind::NotFound, false, error::NotFound{}},
        OpenErrorCase{SerialErrorKind::NotFound, true, error::PortBusy{"/dev/ttyUSB7"}},
        OpenErrorCase{SerialErrorKind::PermissionDenied, false,
                      error::PermissionDenied{"/dev/ttyUSB7"}},
        OpenErrorCase{SerialErrorKind::Busy, false, error::PortBusy{"/dev/ttyUSB7"}},
        OpenErrorCase{SerialErrorKind::Other, true, error::Io{"open /dev/ttyUSB7: it broke"}},
        OpenErrorCase{SerialErrorKind::Other, false, error::NotFound{}}));

TEST(SerialPortLayer, ModemLinesAndBaudChangesWorkOnAPseudoTerminal) {
  auto pty = testkit::PtyPair::open();
  ASSERT_TRUE(pty.has_value()) << pty.error();
  auto port = SerialPort::open(pty->slave_path(), 115200);
  ASSERT_TRUE(port.has_value()) << port.error().text;
  // A pseudo-terminal has no control lines; the calls succeed without effect.
  EXPECT_TRUE(port->set_dtr(false).has_value());
  EXPECT_TRUE(port->set_rts(true).has_value());
  EXPECT_TRUE(port->set_dtr_rts(true, false).has_value());
  EXPECT_TRUE(port->set_baud(921600).has_value());
  EXPECT_EQ(port->baud(), 921600U);
  // A rate the port layer does not support is refused with its own error kind rather than rounded
  // to a near one.
  EXPECT_EQ(port->set_baud(12345).error().kind, SerialErrorKind::Unsupported);

  const std::vector<std::uint8_t> bytes{0x0D, 0x11, 0x13};
  ASSERT_TRUE(pty->write(bytes).has_value());
  std::array<std::uint8_t, 8> buffer{};
  // The read returns as soon as data is there: three bytes into a buffer of eight, without waiting
  // for it to fill or for the 5 seconds to pass.
  auto n = port->read(buffer, std::chrono::milliseconds(5000));
  ASSERT_TRUE(n.has_value());
  ASSERT_EQ(*n, 3U);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));
  ASSERT_TRUE(port->write_all(bytes).has_value());
  EXPECT_EQ(pty->read_exactly(3), bytes);

  // Closing twice must be harmless, and a read after it must report Disconnected instead of
  // touching a closed descriptor.
  port->close();
  port->close();
  EXPECT_EQ(port->read(buffer).error().kind, SerialErrorKind::Disconnected);
  // Closing ended exclusive access.
  EXPECT_TRUE(SerialPort::open(pty->slave_path(), 115200).has_value());
}

}  // namespace
}  // namespace bv::transport
