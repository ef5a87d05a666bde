#pragma once
// The byte stream the ROM-bootloader client talks over: an open serial port, seen only through
// what the client needs. The real one wraps the termios port of bv-serial; tests may use any
// stream. Failures are the serial layer's typed errors.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "bv/serial/serial_port.hpp"

namespace bv::firmware {

template <class T>
using LinkResult = std::expected<T, serial::SerialPortError>;

class SerialLink {
 public:
  virtual ~SerialLink() = default;

  // Writes every byte.
  virtual LinkResult<void> write(std::span<const std::uint8_t> bytes) = 0;
  // Reads what is there, waiting up to `timeout` for the first byte; 0 when nothing came.
  virtual LinkResult<std::size_t> read(std::span<std::uint8_t> buffer,
                                       std::chrono::milliseconds timeout) = 0;
  // Drops received bytes not yet read.
  virtual LinkResult<void> discard_input() = 0;
  virtual LinkResult<void> set_baud(std::uint32_t baud) = 0;
  // Modem-control lines. A port without them (a pseudo-terminal) fails with `Unsupported`: the
  // flasher must know that it cannot reset the board.
  virtual LinkResult<void> set_dtr(bool level) = 0;
  virtual LinkResult<void> set_rts(bool level) = 0;
};

}  // namespace bv::firmware
