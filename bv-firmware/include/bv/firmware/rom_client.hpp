#pragma once
// The command layer of our ESP32 ROM-bootloader client: one request, its response, and the
// commands the flasher needs, each checked against the ROM's status bytes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "bv/core/digest.hpp"
#include "bv/firmware/rom_protocol.hpp"
#include "bv/firmware/serial_link.hpp"
#include "bv/firmware/slip.hpp"

namespace bv::firmware {

// A failure of the bootloader conversation, in words ("timed out waiting for the response to
// FLASH_DATA", "FLASH_DATA failed: 0x07 invalid CRC in message").
struct LoaderError {
  std::string message;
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
