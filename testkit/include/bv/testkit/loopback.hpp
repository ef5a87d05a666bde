#pragma once
// Loopback listeners for network tests (127.0.0.0/8 only).
//
// `FullBacklogListener` listens without ever accepting and fills its accept queue, so the kernel
// drops every further connection attempt: a connect to it neither succeeds nor is refused, it
// times out. This is how tests produce a time-out without dialling an unroutable address.
//
// `ClosedLoopbackPort` holds a bound but not listening socket, so connections to its port are
// refused, and no one else can start listening there during the test.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace bv::testkit {

class FullBacklogListener {
 public:
  // Listens on `ip`:`port` (port 0: a free one) and fills the queue.
  static std::expected<FullBacklogListener, std::string> open(const std::string& ip = "127.0.0.1",
                                                              std::uint16_t port = 0);
  FullBacklogListener(FullBacklogListener&& other) noexcept;
  FullBacklogListener& operator=(FullBacklogListener&&) = delete;
  FullBacklogListener(const FullBacklogListener&) = delete;
  ~FullBacklogListener();

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:40123"
  std::string address() const { return ip_ + ":" + std::to_string(port_); }

 private:
  FullBacklogListener() = default;
  int listener_ = -1;
  std::vector<int> clients_;
  std::string ip_;
  std::uint16_t port_ = 0;
};

class ClosedLoopbackPort {
 public:
  static std::expected<ClosedLoopbackPort, std::string> open(const std::string& ip = "127.0.0.1");
  ClosedLoopbackPort(ClosedLoopbackPort&& other) noexcept;
  ClosedLoopbackPort& operator=(ClosedLoopbackPort&&) = delete;
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ~ClosedLoopbackPort();

  std::uint16_t port() const { return port_; }
  std::string address() const { return ip_ + ":" + std::to_string(port_); }

 private:
  ClosedLoopbackPort() = default;
  int fd_ = -1;
  std::string ip_;
  std::uint16_t port_ = 0;
};

}  // namespace bv::testkit
