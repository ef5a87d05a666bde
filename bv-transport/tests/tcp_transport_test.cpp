/*
 * Drives a TcpTransport against a hand-operated loopback listener and checks connecting, sending,
 * receiving and disconnecting, with the error that each failure turns into. A typical test runs
 * connect to its end, accepts to get the peer's descriptor, then moves bytes or breaks the
 * connection at one end and looks at the other. Accepting after connect has returned works because
 * the kernel completes connections from the listen queue. Waits on the peer side are bounded by
 * poll at five seconds, so a missing byte or connection fails the test instead of hanging it.
 */
#include "bv/transport/tcp_transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>


#include <asio/io_context.hpp>

#include "bv/testkit/descriptors.hpp"
#include "bv/testkit/loopback.hpp"
#include "bv/testkit/run_awaitable.hpp"
#include "disconnect_race.hpp"

namespace bv::transport {
namespace {

using namespace std::chrono_literals;
using testkit::run_awaitable;

// A plain loopback listener; the test accepts by hand, so what the transport does is visible
// byte for byte.
class Listener {
 public:
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
  // back. The backlog of 8 lets connect succeed before accept() is called. Failures are reported
  // with EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    for (int c : accepted_) ::close(c);
    stop_listening();
  }
  // Closes the listening socket; accepted connections stay.
  void stop_listening() {
    if (fd_ >= 0) ::close(fd_);
    // The -1 makes a second call, such as the destructor's, do nothing; otherwise it could close a
    // descriptor number that has been reused since.
    fd_ = -1;
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  // The next connection the transport made (already established by the kernel).
  int accept() {
    // Gives -1 when no connection arrives within five seconds. After stop_listening() the
    // descriptor is -1, which poll ignores, so the call then waits the full time and also gives
    // -1. Descriptors returned from here belong to the listener, which closes them at its end.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return -1;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    accepted_.push_back(c);
    return c;
  }
  // Closes an accepted connection with a zero linger time, which resets it instead of ending it.
  void reset(int fd) {
    const linger abort_on_close{1, 0};
    EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
    ::close(fd);
    // Forgotten here so that the destructor does not close the same number again, which may belong
    // to another socket by then.
    std::erase(accepted_, fd);
  }
  // TCP keeps no message borders, so one write may arrive in several reads and the pieces are
  // gathered here. On a time-out, an end of file or an error the result is shorter than `count`,
  // which makes the caller's comparison fail and show what did arrive. The five seconds apply to
  // each wait, not to the whole read.
  static std::vector<std::uint8_t> read_exactly(int fd, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t got = 0;
    while (got < count) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) break;
      const ssize_t n = ::read(fd, out.data() + got, count - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }
  // Whether the peer shut its sending side down (a read gives end of file).
  static bool sees_end_of_file(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    std::uint8_t b = 0;
    // poll also reports an end of file as readable, so the read decides: 0 is the end, 1 is a
    // waiting byte (which is consumed) and -1 is an error such as a reset.
    return ::read(fd, &b, 1) == 0;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> accepted_;
};

TEST(TcpTarget, AddsTheControllerPortOnlyWhenThereIsNoColon) {
  EXPECT_EQ(tcp_target("10.0.0.7"), "10.0.0.7:3411");
  EXPECT_EQ(tcp_target("10.0.0.7:4000"), "10.0.0.7:4000");
  EXPECT_EQ(tcp_target("borvane.local"), "borvane.local:3411");
  EXPECT_EQ(tcp_target("borvane.local:3411"), "borvane.local:3411");
  // IPv6 literals: in brackets with or without a port, or bare (the default port).
  EXPECT_EQ(tcp_target("[::1]:3412"), "[::1]:3412");
  EXPECT_EQ(tcp_target("[::1]"), "[::1]:3411");
  // The brackets are added because a port after a bare "fe80::1" could not be told from one more
  // group of the address.
  EXPECT_EQ(tcp_target("fe80::1"), "[fe80::1]:3411");
  // Parsing removes the brackets again, so the host can be used as an address as it stands.
  EXPECT_EQ(parse_tcp_address("[::1]:3412"), (TcpHostPort{"::1", 3412}));
  EXPECT_EQ(parse_tcp_address("::1"), (TcpHostPort{"::1", 3411}));
  EXPECT_EQ(parse_tcp_address("10.0.0.7:4000"), (TcpHostPort{"10.0.0.7", 4000}));
  // A port that is no number, a bracket left open and a port above 65535 each give an empty
  // result.
  EXPECT_FALSE(parse_tcp_address("[::1]:port"));
  EXPECT_FALSE(parse_tcp_address("[::1"));
  EXPECT_FALSE(parse_tcp_address("host:99999"));
}

// The connection's socket is close-on-exec and notices a dead peer within seconds.
TEST(TcpTransport, TheSocketIsCloseOnExecWithKeepAliveAndAUserTimeOut) {
  asio::io_context io;
  Listener listener;
  TcpTransport t(listener.address());
  // Taken after the listener exists and before connect, so whatever is new afterwards was opened
  // by connecting or is the accepted peer.
  const auto before = testkit::open_descriptors();
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  int checked = 0;
  for (const auto& [fd, name] : testkit::open_descriptors()) {
    if (before.contains(fd) || fd == peer) continue;
    int type = 0;
    socklen_t length = sizeof type;
    // Connecting may open other descriptors too; those that are no sockets fail the query, and
    // those of another type are passed over.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) continue;
    ++checked;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    int keepalive = 0;
    // getsockopt writes the size it used back into `length`, so it is set again before each query.
    length = sizeof keepalive;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &length), 0);
    EXPECT_EQ(keepalive, 1);
    unsigned int user_timeout = 0;
    length = sizeof user_timeout;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &length), 0);
    // The option is in milliseconds: data left unacknowledged for 5 s makes the kernel drop the
    // connection.
    EXPECT_EQ(user_timeout, 5000U);
  }
  // Without this count the test would pass even if the loop had found no socket to check.
  EXPECT_EQ(checked, 1);
  ::close(peer);
}

TEST(TcpTransport, SendsAndReceivesBytesAndIsNamedByItsAddress) {
  asio::io_context io;
  Listener listener;
  TcpTransport t(listener.address());
  EXPECT_EQ(t.kind(), core::TransportKind::Tcp);
  EXPECT_EQ(t.address(), listener.address());
  EXPECT_FALSE(t.rssi().has_value());
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);

  std::vector<std::uint8_t> bytes;
  // Uses every byte value from 0 to 255, so a transport that stopped at a zero or translated line
  // ends would show up.
  for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<std::uint8_t>(v));
  ASSERT_TRUE(run_awaitable(io, t.send(bytes, kFrameSendTimeout)).has_value());
  EXPECT_EQ(Listener::read_exactly(peer, bytes.size()), bytes);

  ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), 256);
  std::vector<std::uint8_t> got;
  // Smaller than the 256 bytes sent, so at least three reads are needed, for example 100, 100 and
  // 56.
  std::array<std::uint8_t, 100> buffer{};
  while (got.size() < bytes.size()) {
    auto n = run_awaitable(io, t.recv(buffer, 5s));
    ASSERT_TRUE(n.has_value()) << n.error();
    // A length of 0 means a time-out; without this check the loop would go on for as long as
    // nothing arrived.
    ASSERT_GT(*n, 0U);
    ASSERT_LE(*n, buffer.size());
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(got, bytes);
}

TEST(TcpTransport, RecvReturnsZeroOnTimeOutAndDisconnectedWhenThePeerCloses) {
  asio::io_context io;
  Listener listener;
  TcpTransport t(listener.address());
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  const int peer = listener.accept();
  std::array<std::uint8_t, 16> buffer{};
  auto n = run_awaitable(io, t.recv(buffer, 20ms));
  ASSERT_TRUE(n.has_value()) << n.error();
  // Zero is a success here and not the end of the stream, unlike with a POSIX read; a closed peer
  // is the error checked below.
  EXPECT_EQ(*n, 0U);

  ::shutdown(peer, SHUT_WR);
  // Only the peer's sending side was shut, which is enough to end the stream for the reader.
  n = run_awaitable(io, t.recv(buffer, 5s));
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), disconnected());
}

TEST(TcpTransport, AResetConnectionIsAnIoErrorOnReadAndDisconnectedOnWrite) {
  asio::io_context io;
  Listener listener;
  TcpTransport t(listener.address());
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  listener.reset(peer);
  std::array<std::uint8_t, 16> buffer{};
  // The read comes first and takes the pending reset error, which it reports as Io and not as a
  // disconnection.
  auto n = run_awaitable(io, t.recv(buffer, 5s));
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().kind(), TransportErrorKind::Io) << n.error();
  std::vector<std::uint8_t> bytes(64, 0x42);
  // Starts out as a success, so the loop below runs at least once and stops at the first failed
  // send.
  TransportResult<void> sent;
  // The first write after a reset may still be accepted by the kernel; a later one fails.
  for (int i = 0; i < 3 && sent.has_value(); ++i) sent = run_awaitable(io, t.send(bytes, kFrameSendTimeout));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), disconnected());
}

TEST(TcpTransport, ARefusedPortIsNotFound) {
  asio::io_context io;
  auto closed = testkit::ClosedLoopbackPort::open();
  ASSERT_TRUE(closed.has_value()) << closed.error();
  TcpTransport t(closed->address());
  auto r = run_awaitable(io, t.connect());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TransportError{error::NotFound{}});
}

TEST(TcpTransport, AListenerThatNeverAcceptsIsATimeout) {
  asio::io_context io;
  auto full = testkit::FullBacklogListener::open();
  ASSERT_TRUE(full.has_value()) << full.error();
  // A full accept queue neither accepts nor refuses, so only the 300 ms limit can end this
  // connect.
  TcpTransport t(full->address(), TcpTransportOptions{300ms});
  auto r = run_awaitable(io, t.connect());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TransportError{error::Timeout{}});
}

TEST(TcpTransport, AFailedConnectLeavesTheEarlierConnectionOpen) {
  asio::io_context io;
  Listener listener;
  TcpTransport t(listener.address());
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  const int peer = listener.accept();
  // From here a new connect is refused, while the connection already accepted goes on working. The
  // byte 9 reaching the old peer shows that a connection is replaced only once the new one has
  // succeeded.
  listener.stop_listening();
  EXPECT_EQ(run_awaitable(io, t.connect()).error(), TransportError{error::NotFound{}});
  ASSERT_TRUE(run_awaitable(io, t.send(std::vector<std::uint8_t>{9}, kFrameSendTimeout)).has_value());
  EXPECT_EQ(Listener::read_exactly(peer, 1), std::vector<std::uint8_t>{9});
}

TEST(TcpTransport, ConnectAgainReplacesTheConnection) {
  asio::io_context io;
  Listener listener;
  TcpTransport t(listener.address());
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  const int first = listener.accept();
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  const int second = listener.accept();
  // The old peer reads an end of file, so the first connection was closed and not just forgotten;
  // the byte 5 then goes to the second.
  EXPECT_TRUE(Listener::sees_end_of_file(first));
  ASSERT_TRUE(run_awaitable(io, t.send(std::vector<std::uint8_t>{5}, kFrameSendTimeout)).has_value());
  EXPECT_EQ(Listener::read_exactly(second, 1), std::vector<std::uint8_t>{5});
}

TEST(TcpTransport, AHostNameIsResolved) {
  asio::io_context io;
  Listener listener;
  TcpTransport t("localhost:" + std::to_string(listener.port()));
  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  EXPECT_GE(listener.accept(), 0);
}

TEST(TcpTransport, AnUnreadablePortIsAnIoError) {
  asio::io_context io;
  // A word, an empty port and a number above 65535. Construction takes these texts without
  // complaint; the error comes from connect.
  for (const char* address : {"127.0.0.1:http-ish", "127.0.0.1:", "127.0.0.1:70000"}) {
    TcpTransport t(address);
    auto r = run_awaitable(io, t.connect());
    ASSERT_FALSE(r.has_value()) << address;
    EXPECT_EQ(r.error().kind(), TransportErrorKind::Io) << address;
  }
}

TEST(TcpTransport, ADisconnectAsAWaitingReadTimesOutEndsTheRead) {
  asio::io_context io;
  Listener listener;
  TcpTransport t(listener.address());
  // Repeating this on one transport also shows that it can connect again after a read was ended
  // this way.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(run_awaitable(io, t.connect()).has_value()) << "round " << round;
    ASSERT_GE(listener.accept(), 0);
    const auto read = test::disconnect_as_a_read_times_out(io, t);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), disconnected());
  }
}

// "[::1]:port" dials the IPv6 loopback address.
TEST(TcpTransport, AnIpv6LiteralInBracketsIsDialled) {
  // Built by hand because Listener binds to IPv4 only.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback address here";
  }
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  asio::io_context io;
  TcpTransport t("[::1]:" + std::to_string(ntohs(a.sin6_port)));
  const auto connected = run_awaitable(io, t.connect());
  // Checked with EXPECT from here on, so that a failure still reaches the lines that close the
  // descriptors.
  EXPECT_TRUE(connected.has_value()) << connected.error();
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(peer, 0);
  if (peer >= 0) ::close(peer);
  ::close(fd);
}

TEST(TcpTransport, DisconnectShutsTheSendingSideAndCanBeRepeated) {
  asio::io_context io;
  Listener listener;
  TcpTransport t(listener.address());
  std::array<std::uint8_t, 4> buffer{};
  const std::vector<std::uint8_t> bytes{1};

  // Before the first connect, sending and receiving report the same error as after a disconnect,
  // while disconnecting already counts as a success.
  EXPECT_EQ(run_awaitable(io, t.send(bytes, kFrameSendTimeout)).error(), disconnected());
  EXPECT_EQ(run_awaitable(io, t.recv(buffer, 1ms)).error(), disconnected());
  EXPECT_TRUE(run_awaitable(io, t.disconnect()).has_value());

  ASSERT_TRUE(run_awaitable(io, t.connect()).has_value());
  const int peer = listener.accept();
  EXPECT_TRUE(run_awaitable(io, t.disconnect()).has_value());
  EXPECT_TRUE(Listener::sees_end_of_file(peer));
  EXPECT_TRUE(run_awaitable(io, t.disconnect()).has_value());
  EXPECT_EQ(run_awaitable(io, t.send(bytes, kFrameSendTimeout)).error(), disconnected());
  EXPECT_EQ(run_awaitable(io, t.recv(buffer, 1ms)).error(), disconnected());
}

}  // namespace
}  // namespace bv::transport
