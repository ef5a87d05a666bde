#pragma once
// A fake ESP32 ROM serial bootloader on a pseudo-terminal, for tests of the USB flasher. It
// speaks the ROM's protocol (SLIP frames; SYNC, READ_REG, SPI_ATTACH, SPI_SET_PARAMS,
// CHANGE_BAUDRATE, FLASH_BEGIN/DATA/END, SPI_FLASH_MD5) over a 4 MiB NOR flash (erase sets 0xFF,
// a write can only clear bits), checks sequence numbers, lengths and checksums like the ROM, and
// answers with the ROM's four status bytes. It is its own implementation of the protocol, so the
// flasher's client is tested against something it does not share code with.
//
// The code under test opens `port_path()` like a real serial port. Pseudo-terminals have no
// modem-control lines, so the board is taken to be in its bootloader already. Like the ROM, it
// leaves its loader after answering FLASH_END (0: reboot, 1: run the firmware) and answers
// nothing more.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bv/testkit/pty.hpp"

namespace bv::testkit {

enum class FakeChip : std::uint8_t { Esp32, Esp32S3, Esp32C3 };

enum class FakeBehaviour : std::uint8_t {
  Normal,
  Silent,   // reads everything, answers nothing
  Garbage,  // answers every packet with noise and malformed frames
};

struct FakeRomOptions {
  FakeChip chip = FakeChip::Esp32;
  FakeBehaviour behaviour = FakeBehaviour::Normal;
  std::array<std::uint8_t, 6> mac{0x24, 0x0a, 0xc4, 0x12, 0x34, 0x56};
  // The FLASH_DATA block (by sequence number) whose data lands altered in flash.
  std::optional<std::uint32_t> corrupt_block;
  // What the flash holds before anything is erased (old firmware, not blank).
  std::uint8_t initial_fill = 0x5A;
};

// One request as the fake received it.
struct FakeRomRequest {
  std::uint8_t command = 0;
  std::vector<std::uint32_t> words;  // the leading 32-bit payload words (up to five)
  std::size_t payload_size = 0;
  bool answered_ok = false;
};

class FakeRomBootloader {
 public:
  static constexpr std::size_t kFlashSize = 4 * 1024 * 1024;
  static constexpr std::uint32_t kEsp32Magic = 0x00F01D83;
  static constexpr std::uint32_t kEsp32S3Magic = 0x00000009;
  static constexpr std::uint32_t kEsp32C3Magic = 0x1B31506F;

  static std::expected<std::unique_ptr<FakeRomBootloader>, std::string> start(
      FakeRomOptions options = {});
  ~FakeRomBootloader();
  FakeRomBootloader(const FakeRomBootloader&) = delete;
  FakeRomBootloader& operator=(const FakeRomBootloader&) = delete;

  const std::string& port_path() const { return pty_.slave_path(); }

  // A copy of part of the flash.
  std::vector<std::uint8_t> flash(std::size_t offset, std::size_t size) const;
  std::vector<FakeRomRequest> requests() const;
  std::size_t count(std::uint8_t command) const;
  // Problems the ROM would answer with an error status (bad checksum, sequence, length).
  std::vector<std::string> protocol_errors() const;
  // Whether FLASH_END made the fake leave its loader.
  bool left_loader() const;
  // The rate asked for with CHANGE_BAUDRATE, 0 before.
  std::uint32_t baud() const;
  // The flash size given with SPI_SET_PARAMS, 0 before.
  std::uint32_t spi_flash_size() const;

  void set_behaviour(FakeBehaviour behaviour);

 private:
  FakeRomBootloader(PtyPair pty, FakeRomOptions options);
  void run();
  void handle_frame(const std::vector<std::uint8_t>& frame);
  void reply(std::uint8_t command, std::uint32_t value, const std::vector<std::uint8_t>& data,
             std::uint8_t status, std::uint8_t error);
  void send_noise();

  PtyPair pty_;
  FakeRomOptions options_;
  std::atomic<FakeBehaviour> behaviour_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  std::vector<std::uint8_t> flash_;
  std::vector<FakeRomRequest> requests_;
  std::vector<std::string> errors_;
  std::uint32_t baud_ = 0;
  std::uint32_t spi_flash_size_ = 0;
  // The flash write session opened by FLASH_BEGIN.
  bool writing_ = false;
  std::uint32_t write_offset_ = 0;
  std::uint32_t block_size_ = 0;
  std::uint32_t blocks_ = 0;
  std::uint32_t next_sequence_ = 0;
  // FLASH_END was answered: the ROM has left its loader.
  bool left_loader_ = false;

  std::thread thread_;
};

}  // namespace bv::testkit
