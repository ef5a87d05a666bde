#pragma once
// The command layer of our ESP32 ROM-bootloader client: one request, its response, and the
// commands the flasher needs, each checked against the ROM's status bytes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bv/core/digest.hpp"
#include "bv/firmware/rom_protocol.hpp"
#include "bv/firmware/serial_link.hpp"
#include "bv/firmware/slip.hpp"

namespace bv::firmware {

// What went wrong in the bootloader conversation.
enum class LoaderErrorKind : std::uint8_t {
  Port,          // the serial port failed (`port` holds its error)
  Timeout,       // no response to `command` within its time-out
  NoResponse,    // only packets that are not the response to `command` (noise, stray answers)
  Refused,       // the ROM answered `command` with a failure status (`rom_error`)
  NoSync,        // the ROM did not answer SYNC after every reset
  UnknownChip,   // the chip's magic value is not in the chip table
  DoesNotFit,    // the image does not fit the flash at its offset
  Verify,        // the flash's MD5 differs from the image's
  BadAnswer,     // a response of the wrong shape
};

// A failure of the bootloader conversation: its kind, what it concerned, and the words
// ("timed out waiting for the response to FLASH_DATA", "FLASH_DATA failed: 0x07 invalid CRC in
// message").
struct LoaderError {
  LoaderError() = default;
  LoaderError(LoaderErrorKind k, std::string text, std::optional<rom::Command> about = std::nullopt,
              std::uint8_t rom_error_code = 0,
              std::optional<serial::SerialPortError> port_error = std::nullopt)
      : kind(k),
        message(std::move(text)),
        command(about),
        rom_error(rom_error_code),
        port(std::move(port_error)) {}

  LoaderErrorKind kind = LoaderErrorKind::Port;
  std::string message;
  std::optional<rom::Command> command;        // the command it concerned, if any
  std::uint8_t rom_error = 0;                 // the ROM's error code for `Refused`
  std::optional<serial::SerialPortError> port;  // the port's error for `Port`
  bool operator==(const LoaderError&) const = default;
};

template <class T>
using LoaderResult = std::expected<T, LoaderError>;

using std::chrono::milliseconds;

inline constexpr milliseconds kDefaultCommandTimeout{3000};
inline constexpr milliseconds kSyncTimeout{100};
inline constexpr std::uint32_t kCheckMagicRegister = 0x40001000;
// The ROM writes flash in blocks of this size.
inline constexpr std::uint32_t kRomFlashBlockSize = 0x400;

// How long a command that erases or reads `bytes` of flash may take: `per_mib` for each MiB,
// never less than the default command time-out.
milliseconds timeout_for_size(milliseconds per_mib, std::uint64_t bytes);

class RomClient {
 public:
  explicit RomClient(SerialLink& link) : link_(link) {}

  // Sends one request and waits for the response to the same command; other packets and noise
  // are skipped. A response with a failure status is an error.
  LoaderResult<rom::Response> command(rom::Command command, std::span<const std::uint8_t> payload,
                                      std::uint32_t checksum = 0,
                                      milliseconds timeout = kDefaultCommandTimeout);

  // One SYNC attempt; on success the ROM's extra answers to it are drained.
  LoaderResult<void> sync(milliseconds timeout = kSyncTimeout);
  LoaderResult<std::uint32_t> read_reg(std::uint32_t address);
  // The ROM writes (old & ~mask) | (value & mask) and then waits `delay_us` microseconds.
  LoaderResult<void> write_reg(std::uint32_t address, std::uint32_t value,
                               std::uint32_t mask = 0xFFFFFFFF, std::uint32_t delay_us = 0);
  LoaderResult<void> spi_attach();
  LoaderResult<void> spi_set_params(std::uint32_t flash_size);
  // Asks the ROM for the new rate, then switches the port to it.
  LoaderResult<void> change_baud(std::uint32_t baud);
  // `with_encryption_word`: ROMs after the ESP32 take a fifth word (0: plain write).
  LoaderResult<void> flash_begin(std::uint32_t erase_size, std::uint32_t blocks,
                                 std::uint32_t block_size, std::uint32_t offset,
                                 bool with_encryption_word, milliseconds timeout);
  LoaderResult<void> flash_data(std::span<const std::uint8_t> block, std::uint32_t sequence,
                                milliseconds timeout = kDefaultCommandTimeout);
  // Ends the flash session; the ROM then leaves its loader: `reboot` resets the chip, otherwise
  // it runs the firmware in flash. Nothing can be sent to the ROM after it.
  LoaderResult<void> flash_end(bool reboot);
  // The ROM answers with 32 hexadecimal characters.
  LoaderResult<core::Md5Digest> flash_md5(std::uint32_t address, std::uint32_t size,
                                    milliseconds timeout);

  // Forgets buffered input (after a reset or a baud change).
  void discard_input();

 private:
  LoaderResult<rom::Response> await_response(rom::Command command, milliseconds timeout);

  SerialLink& link_;
  slip::Decoder decoder_;
  std::vector<std::uint8_t> pending_;  // received bytes not yet decoded
  std::size_t pending_at_ = 0;
  std::vector<std::uint8_t> frame_buffer_;
};

}  // namespace bv::firmware
