/*
 * Sets up two kinds of loopback TCP endpoint that do not accept normally: one whose accept queue
 * is full, so a new connect gets no answer, and one that is bound but never listens, so a connect
 * is refused. Both open() functions check the address first and then store each descriptor in the
 * object as soon as it exists, so an early error return closes it through the destructor. The
 * sockets must stay open as long as the condition is needed, which ties it to the lifetime of the
 * object.
 */
#include "bv/testkit/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "bv/support/errno_text.hpp"

namespace bv::testkit {

namespace {

using support::errno_text;

std::expected<sockaddr_in, std::string> loopback_address(const std::string& ip,
                                                         std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) {
    return std::unexpected("not an IPv4 address: " + ip);
  }
  if ((ntohl(a.sin_addr.s_addr) >> 24) != 127) {
    return std::unexpected("loopback (127.0.0.0/8) only, not " + ip);
  }
  return a;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Starts a connection and waits up to `wait_ms` for it to be established.
bool connects_within(int fd, const sockaddr_in& to, int wait_ms) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  // On a non-blocking socket EINPROGRESS means the handshake is under way; any other error is
  // final.
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, wait_ms) != 1) return false;
  // POLLOUT is also reported when the attempt has failed, so SO_ERROR has to tell the two apart.
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  return err == 0;
}

}  // namespace

std::expected<FullBacklogListener, std::string> FullBacklogListener::open(const std::string& ip,
                                                                          std::uint16_t port) {
  auto address = loopback_address(ip, port);
  if (!address) return std::unexpected(address.error());
  FullBacklogListener l;
  l.ip_ = ip;
  l.listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.listener_ < 0) return std::unexpected(errno_text("socket"));
  if (::bind(l.listener_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(errno_text(("bind " + ip + ":" + std::to_string(port)).c_str()));
  }
  // A backlog of 0 leaves room for about one connection in the accept queue.
  if (::listen(l.listener_, 0) != 0) return std::unexpected(errno_text("listen"));
  l.port_ = bound_port(l.listener_);
  // If port 0 was asked for, the clients below need the port the kernel chose.
  address->sin_port = htons(l.port_);

  // Connect until one attempt is not established within a second: from then on the queue is
  // full and the kernel drops every new attempt.
  for (int i = 0; i < 16; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c < 0) return std::unexpected(errno_text("socket"));
    // Stored before the attempt so the destructor closes it, and kept open so that an established
    // connection goes on occupying the queue.
    l.clients_.push_back(c);
    if (!connects_within(c, *address, 1000)) return l;
  }
  return std::unexpected(std::string("the accept queue did not fill up"));
}

// Leaves -1 and an empty list behind, so each descriptor is closed by one object only.
FullBacklogListener::FullBacklogListener(FullBacklogListener&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)),
      clients_(std::move(other.clients_)),
      ip_(std::move(other.ip_)),
      port_(other.port_) {
  other.clients_.clear();
}

FullBacklogListener::~FullBacklogListener() {
  for (int c : clients_) ::close(c);
  if (listener_ >= 0) ::close(listener_);
}

std::expected<ClosedLoopbackPort, std::string> ClosedLoopbackPort::open(const std::string& ip) {
  auto address = loopback_address(ip, 0);
  if (!address) return std::unexpected(address.error());
  ClosedLoopbackPort p;
  p.ip_ = ip;
  p.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p.fd_ < 0) return std::unexpected(errno_text("socket"));
  if (::bind(p.fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(errno_text("bind"));
  }
  // There is no listen() after the bind: the kernel refuses connections, while the bound socket
  // keeps the port from being handed out again.
  p.port_ = bound_port(p.fd_);
  return p;
}

ClosedLoopbackPort::ClosedLoopbackPort(ClosedLoopbackPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), ip_(std::move(other.ip_)), port_(other.port_) {}

ClosedLoopbackPort::~ClosedLoopbackPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace bv::testkit
