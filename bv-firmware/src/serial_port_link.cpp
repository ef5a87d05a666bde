/*
 * Adapts a serial port to the SerialLink interface. Operations forward to the port and pass its
 * result through as_link_result, which moves the value or the error into the link's result type.
 * The setters for DTR and RTS first go through require_modem_lines, which remembers whether the
 * port has such lines.
 */
#include "bv/firmware/serial_port_link.hpp"

#include <cerrno>

namespace bv::firmware {
namespace {

template <class T>
LinkResult<T> as_link_result(serial::SerialResult<T>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  // A void result has no value to move out, so the other branch must not be instantiated for it.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

std::expected<std::unique_ptr<SerialLink>, serial::SerialPortError> SerialPortLink::open(
    const std::string& path, std::uint32_t baud) {
  auto port = serial::SerialPort::open(path, baud, true);
  if (!port) return std::unexpected(std::move(port.error()));
  return std::make_unique<SerialPortLink>(std::move(*port));
}

LinkResult<void> SerialPortLink::write(std::span<const std::uint8_t> bytes) {
  return as_link_result(port_.write_all(bytes));
}

LinkResult<std::size_t> SerialPortLink::read(std::span<std::uint8_t> buffer,
                                             std::chrono::milliseconds timeout) {
  return as_link_result(port_.read(buffer, timeout));
}

LinkResult<void> SerialPortLink::discard_input() { return as_link_result(port_.discard_input()); }

LinkResult<void> SerialPortLink::set_baud(std::uint32_t baud) {
  return as_link_result(port_.set_baud(baud));
}

LinkResult<void> SerialPortLink::require_modem_lines() {
  // Just a successful answer is stored, "no" included. When the query itself fails, its error is
  // returned and the next call asks again.
  if (!has_modem_lines_) {
    auto lines = port_.has_modem_lines();
    if (!lines) return std::unexpected(std::move(lines.error()));
    has_modem_lines_ = *lines;
  }
  if (!*has_modem_lines_) {
    return std::unexpected(serial::SerialPortError{serial::SerialErrorKind::Unsupported, ENOTTY,
                                                   port_.path() + " has no modem-control lines"});
  }
  return {};
}

LinkResult<void> SerialPortLink::set_dtr(bool level) {
  if (auto lines = require_modem_lines(); !lines) return lines;
  return as_link_result(port_.set_dtr(level));
}

LinkResult<void> SerialPortLink::set_rts(bool level) {
  if (auto lines = require_modem_lines(); !lines) return lines;
  return as_link_result(port_.set_rts(level));
}

}  // namespace bv::firmware
