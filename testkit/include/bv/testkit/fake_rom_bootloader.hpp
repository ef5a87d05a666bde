#pragma once
// A fake ESP32 board with its ROM serial bootloader on a pseudo-terminal, for tests of the USB
// flasher. It speaks the ROM's protocol (SLIP frames; SYNC, READ_REG, WRITE_REG,
// GET_SECURITY_INFO, SPI_ATTACH, SPI_SET_PARAMS, CHANGE_BAUDRATE, FLASH_BEGIN/DATA/END,
// SPI_FLASH_MD5) over a 4 MiB NOR flash (erase sets 0xFF, a write can only clear bits) and a set
// of registers, checks sequence numbers, lengths and checksums like the ROM, and answers with the
// ROM's four status bytes. It is its own implementation of the protocol, so the
// flasher's client is tested against something it does not share code with.
//
// As strict as a real board where the flasher depends on it:
// - The ROM loader runs only after a reset with IO0 low: the board runs its firmware (and ignores
//   the ROM protocol) until the reset sequence arrives on its control lines, or it was put into
//   its loader by hand (`FakeBoot::InDownloadMode`). Pseudo-terminals have no control lines, so
//   tests hand the line changes to `set_dtr` / `set_rts` through their port seam. The chip
//   samples IO0 `start_delay` after EN rises (a board with a large EN capacitor starts late) and
//   then prints its boot banner.
// - SYNC is answered with the ROM's non-zero value (zero would mean a running stub).
// - Flash commands are refused with the ROM's error status until SPI_ATTACH came.
// - An erase takes time in proportion to its size.
// - The line speed: requests sent at another speed than the ROM's are lost, and the answer to
//   CHANGE_BAUDRATE goes out at the old speed (a host that switched before reading it gets
//   noise). The fake sees the host's speed through the pseudo-terminal's shared settings.
// - The registers: READ_REG reads the chip-detect magic and the MAC's eFuse words (which no write
//   changes), and whatever else was written, 0 when nothing was. WRITE_REG takes entries of four
//   words (address, value, mask, delay in microseconds) and writes (old & ~mask) | (value &
//   mask). The watchdog registers of the chips with a built-in USB port start as after a reset
//   (the RTC watchdog running, the super watchdog not feeding itself) and take a write only
//   while their write-protect register holds its key.
// - GET_SECURITY_INFO is answered with its 20 bytes (flags, flash_crypt_cnt, seven key purposes,
//   chip id, API version) on the chips after the ESP32; the ESP32's ROM does not know it.
// Like the ROM, it leaves its loader after answering FLASH_END (0: reboot, 1: run the firmware)
// and answers nothing more.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bv/core/clock.hpp"
#include "bv/testkit/pty.hpp"

namespace bv::testkit {

enum class FakeChip : std::uint8_t { Esp32, Esp32S3, Esp32C3, Esp32C6, Esp32H2 };

enum class FakeBehaviour : std::uint8_t {
  Normal,
  Silent,   // reads everything, answers nothing
  Garbage,  // answers every packet with noise and malformed frames
};

enum class FakeBoot : std::uint8_t {
  ByResetLines,    // runs its firmware until the reset sequence starts the ROM loader
  InDownloadMode,  // put into its loader by hand (BOOT held during a reset): waits in it already
};

// How the port's DTR and RTS reach the chip.
enum class FakeBridge : std::uint8_t {
  UsbUart,        // a USB-to-UART chip with the usual transistor pair: EN low while RTS is
                  // asserted alone, IO0 low while DTR is asserted alone
  UsbJtagSerial,  // Espressif's built-in bridge: RTS alone resets the chip, into its loader
                  // when DTR alone was asserted since the lines were last both released
};

struct FakeRomOptions {
  FakeChip chip = FakeChip::Esp32;
  FakeBehaviour behaviour = FakeBehaviour::Normal;
  FakeBoot boot = FakeBoot::ByResetLines;
  FakeBridge bridge = FakeBridge::UsbUart;
  // How long after EN rises the chip samples IO0 and starts.
  std::chrono::milliseconds start_delay{5};
  // The clock the line changes and the start are timed on; null: the system's monotonic clock.
  const core::MonotonicClock* clock = nullptr;
  std::array<std::uint8_t, 6> mac{0x24, 0x0a, 0xc4, 0x12, 0x34, 0x56};
  // The FLASH_DATA block (by sequence number) that arrives garbled, so the ROM answers it with a
  // checksum error; `corrupt_times` times (none: every time).
  std::optional<std::uint32_t> corrupt_block;
  std::optional<int> corrupt_times;
  // The FLASH_DATA block whose data lands altered in flash although it was answered as written.
  std::optional<std::uint32_t> altered_block;
  // How long erasing takes per MiB (a real flash chip takes some seconds).
  std::chrono::milliseconds erase_time_per_mib{100};
  // What the flash holds before anything is erased (old firmware, not blank).
  std::uint8_t initial_fill = 0x5A;
  // A register the ROM refuses WRITE_REG to (failed to act), to see the refusal handled.
  std::optional<std::uint32_t> refused_write_register;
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
  static constexpr std::uint32_t kEsp32C6Magic = 0x2CE0806F;
  static constexpr std::uint32_t kEsp32H2Magic = 0xD7B73E80;
  // The API version the fake's GET_SECURITY_INFO reports.
  static constexpr std::uint32_t kSecurityApiVersion = 1;
  // Where the watchdog registers start: the RTC watchdog running, the super watchdog (its
  // auto-feed bit clear) counting.
  static constexpr std::uint32_t kRtcWatchdogRunning = 0x80000000;
  static constexpr std::uint32_t kSuperWatchdogCounting = 0x04B00000;
  // The value a ROM (not a stub) puts in its answers to SYNC.
  static constexpr std::uint32_t kSyncValue = 0x20120707;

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
  // What READ_REG would answer for `address`.
  std::uint32_t register_value(std::uint32_t address) const;
  // How often a reset started the chip's ROM loader, and its firmware (a start that is due by
  // the fake's clock counts).
  int loader_starts();
  int firmware_starts();

  void set_behaviour(FakeBehaviour behaviour);
  // The port's modem-control lines as the host sets them (true: asserted).
  void set_dtr(bool asserted);
  void set_rts(bool asserted);

 private:
  FakeRomBootloader(PtyPair pty, FakeRomOptions options);
  enum class Chip : std::uint8_t { Held, Starting, Loader, Firmware };

  void run();
  void handle_frame(const std::vector<std::uint8_t>& frame);
  // With the mutex held: one register as READ_REG reads it, and one WRITE_REG entry.
  std::uint32_t read_register(std::uint32_t address) const;
  void write_register(std::uint32_t address, std::uint32_t value, std::uint32_t mask);
  // Sends one answer at the ROM's line speed `baud`.
  void reply(std::uint8_t command, std::uint32_t value, const std::vector<std::uint8_t>& data,
             std::uint8_t status, std::uint8_t error, std::uint32_t baud);
  void send_noise();
  // Sends what the chip printed; on the fake's thread only.
  void flush_output();
  // With the mutex held: the lines changed, or time passed.
  void apply_lines(bool dtr, bool rts);
  void start_if_due();
  void start(bool into_loader);
  bool en_low(bool dtr, bool rts) const;
  bool io0_low() const;

  PtyPair pty_;
  FakeRomOptions options_;
  const core::MonotonicClock& clock_;
  std::atomic<FakeBehaviour> behaviour_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  // The board: its lines, its chip's state, and what it printed that is not sent yet.
  bool dtr_ = false;
  bool rts_ = false;
  bool download_requested_ = false;  // the USB-JTAG-serial bridge's boot-mode latch
  Chip chip_state_ = Chip::Firmware;
  core::MonoTime start_at_{};
  bool start_into_loader_ = false;
  int loader_starts_ = 0;
  int firmware_starts_ = 0;
  std::vector<std::uint8_t> output_;
  // The ROM's own line speed and whether SPI_ATTACH came, since it started.
  std::uint32_t line_baud_ = 115'200;
  bool spi_attached_ = false;
  int corruptions_ = 0;

  std::vector<std::uint8_t> flash_;
  std::map<std::uint32_t, std::uint32_t> registers_;  // written, or set at the start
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
