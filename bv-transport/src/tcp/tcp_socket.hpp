#pragma once
// The socket set-up every TCP and UDP socket of the transports shares: opened close-on-exec (asio
// opens without it, and the application starts other programs), and the limits that make a dead
// peer end a connection within seconds.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include <chrono>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "bv/support/fd.hpp"

namespace bv::transport {

// Opens `socket` for `protocol` with SOCK_CLOEXEC; the error of the failed step, else none.
template <class Socket, class Protocol>
std::error_code open_cloexec(Socket& socket, const Protocol& protocol) {
  support::UniqueFd fd(::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol()));
  if (!fd) return {errno, std::generic_category()};
  std::error_code ec;
  socket.assign(protocol, fd.get(), ec);
  if (!ec) (void)fd.release();  // the socket owns it now
  return ec;
}

// Keep-alive after `idle` without traffic (probes a second apart, three of them), and
// TCP_USER_TIMEOUT: data unacknowledged for `user_timeout` ends the connection. Best effort.
inline void set_dead_peer_limits(asio::ip::tcp::socket& socket, std::chrono::seconds idle,
                                 std::chrono::milliseconds user_timeout) {
  const int fd = socket.native_handle();
  const int on = 1;
  const int idle_s = static_cast<int>(idle.count());
  const int interval_s = 1;
  const int probes = 3;
  const unsigned int user_ms = static_cast<unsigned int>(user_timeout.count());
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_ms, sizeof user_ms);
}

}  // namespace bv::transport
