#pragma once
// The USB serial transport: a controller's USB-to-serial bridge (or the ESP32's own USB port)
// opened at 921600 baud, raw 8N1, no flow control, exclusive.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bv/serial/port_listing.hpp"
#include "bv/serial/serial_port.hpp"
#include "bv/transport/device_transport.hpp"

namespace bv::transport {

inline constexpr std::uint32_t kControllerBaud = 921600;

// The transport error for a failed open of `path`: a missing device that is still listed (the
// kernel says ENXIO/ENODEV for some busy devices) or a busy one is `PortBusy`, a refused one
// `PermissionDenied`, anything else `Io` when the port is listed and `NotFound` when it is not.
TransportError serial_open_error(const serial::SerialPortError& error, const std::string& path,
                                 const serial::PortLister& lister);

class SerialTransport final : public DeviceTransport {
 public:
  // No input or output happens until `connect`. `lister` is consulted after a failed open, to
  // tell a busy port from a missing one.
  explicit SerialTransport(std::string path, std::uint32_t baud = kControllerBaud,
                           serial::PortLister lister = serial::enumerate_ports);
  ~SerialTransport() override;
  SerialTransport(const SerialTransport&) = delete;
  SerialTransport& operator=(const SerialTransport&) = delete;

  core::TransportKind kind() const override { return core::TransportKind::Serial; }
  std::string address() const override { return path_; }
  // NotFound, PortBusy (with the path), PermissionDenied (with the path) or Io. An open port is
  // closed first: the exclusive lock would refuse opening the same device a second time.
  asio::awaitable<TransportResult<void>> connect() override;
  // Disconnected when not connected or the device went away; Timeout when the device took
  // nothing for the rest of `timeout`; Io otherwise.
  asio::awaitable<TransportResult<void>> send(std::span<const std::uint8_t> bytes,
                                              std::chrono::nanoseconds timeout) override;
  // 0 on time-out; Disconnected at end of file or when the device went away (EIO/ENXIO).
  asio::awaitable<TransportResult<std::size_t>> recv(std::span<std::uint8_t> buffer,
                                                     std::chrono::nanoseconds timeout) override;
  asio::awaitable<TransportResult<void>> disconnect() override;

  std::uint32_t baud() const { return baud_; }

 private:
  struct Open;
  void close_port();

  std::string path_;
  std::uint32_t baud_;
  serial::PortLister lister_;
  // Shared with the send or read in flight: closing the port while one waits on it must not free
  // the descriptor's registration before that wait has completed (its cancellation stays
  // registered until then).
  std::shared_ptr<Open> open_;
};

}  // namespace bv::transport
