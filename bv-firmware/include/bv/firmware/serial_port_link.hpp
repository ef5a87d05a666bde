#pragma once
// The bootloader client's byte stream on the termios serial port of bv-serial.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "bv/firmware/serial_link.hpp"
#include "bv/serial/serial_port.hpp"

namespace bv::firmware {

class SerialPortLink final : public SerialLink {
 public:
  explicit SerialPortLink(serial::SerialPort port) : port_(std::move(port)) {}

  // Opens `path` exclusively in raw 8N1 mode at `baud`.
  static std::expected<std::unique_ptr<SerialLink>, serial::SerialPortError> open(
      const std::string& path, std::uint32_t baud);

  LinkResult<void> write(std::span<const std::uint8_t> bytes) override;
  LinkResult<std::size_t> read(std::span<std::uint8_t> buffer,
                               std::chrono::milliseconds timeout) override;
  LinkResult<void> discard_input() override;
  LinkResult<void> set_baud(std::uint32_t baud) override;
  LinkResult<void> set_dtr(bool level) override;
  LinkResult<void> set_rts(bool level) override;

 private:
  // Fails with `Unsupported` when the port has no modem-control lines.
  LinkResult<void> require_modem_lines();

  serial::SerialPort port_;
  // Whether port_ has the lines, once asked: a device keeps them or lacks them while it is open.
  std::optional<bool> has_modem_lines_;
};

}  // namespace bv::firmware
