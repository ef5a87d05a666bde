/*
 * Plays the serial loader in the ROM of an ESP32-family chip behind a pseudo-terminal, so a
 * flashing host can run without hardware. A worker thread undoes the SLIP framing and hands each
 * packet to handle_frame, which acts on simulated flash and registers under the mutex and answers
 * through reply. Other threads move DTR and RTS and read results through locked accessors. A
 * released reset merely sets a due time; start_if_due carries out the start when a later call
 * finds that time reached. A host must attach SPI, begin a write and then send its blocks in
 * order.
 */
#include "bv/testkit/fake_rom_bootloader.hpp"

#include "bv/core/digest.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace bv::testkit {
namespace {

// The ROM's command codes.
constexpr std::uint8_t kFlashBegin = 0x02;
constexpr std::uint8_t kFlashData = 0x03;
constexpr std::uint8_t kFlashEnd = 0x04;
constexpr std::uint8_t kSync = 0x08;
constexpr std::uint8_t kWriteReg = 0x09;
constexpr std::uint8_t kReadReg = 0x0A;
constexpr std::uint8_t kSpiSetParams = 0x0B;
constexpr std::uint8_t kSpiAttach = 0x0D;
constexpr std::uint8_t kChangeBaudrate = 0x0F;
constexpr std::uint8_t kSpiFlashMd5 = 0x13;
constexpr std::uint8_t kGetSecurityInfo = 0x14;

// The ROM's error codes.
constexpr std::uint8_t kInvalidMessage = 0x05;
constexpr std::uint8_t kFailedToAct = 0x06;
constexpr std::uint8_t kInvalidCrc = 0x07;

constexpr std::size_t kSectorSize = 4096;

constexpr std::uint32_t kChipMagicRegister = 0x40001000;

// The RTC watchdog's configuration register and the super watchdog's, each behind its
// write-protect register and key.
struct WatchdogModel {
  std::uint32_t rtc_protect;
  std::uint32_t rtc_config;
  std::uint32_t super_protect;
  std::uint32_t super_config;
  std::uint32_t super_key;
};
// Unlocks the RTC watchdog on each model that has one. The super watchdog has its own key field
// because the S3 and C3 models use a different value there, while C6 and H2 reuse this one.
constexpr std::uint32_t kRtcWatchdogKey = 0x50D83AA1;

struct ChipModel {
  std::uint32_t magic;
  // The low word holds the last four MAC bytes and the high word the first two; read_register
  // assembles both.
  std::uint32_t mac_low;
  std::uint32_t mac_high;
  std::size_t flash_begin_size;  // 16, or 20 with the encryption word
  std::string_view rom;          // as the boot banner names it
  std::optional<std::uint32_t> security_chip_id;  // none: no GET_SECURITY_INFO in this ROM
  std::optional<WatchdogModel> watchdogs;         // the chips with a built-in USB port
};

ChipModel model_of(FakeChip chip) {
  switch (chip) {
    case FakeChip::Esp32S3:
      return {FakeRomBootloader::kEsp32S3Magic, 0x60007044, 0x60007048, 20, "esp32s3-20210327", 9,
              WatchdogModel{0x600080B0, 0x60008098, 0x600080B8, 0x600080B4, 0x8F1D312A}};
    case FakeChip::Esp32C3:
      return {FakeRomBootloader::kEsp32C3Magic, 0x60008844, 0x60008848, 20, "esp32c3-api1-20210207", 5,
              WatchdogModel{0x600080A8, 0x60008090, 0x600080B0, 0x600080AC, 0x8F1D312A}};
    case FakeChip::Esp32C6:
      return {FakeRomBootloader::kEsp32C6Magic, 0x600B0844, 0x600B0848, 20, "esp32c6-20220919", 13,
              WatchdogModel{0x600B1C18, 0x600B1C00, 0x600B1C20, 0x600B1C1C, kRtcWatchdogKey}};
    case FakeChip::Esp32H2:
      return {FakeRomBootloader::kEsp32H2Magic, 0x600B0844, 0x600B0848, 20, "esp32h2-20221101", 16,
              WatchdogModel{0x600B1C1C, 0x600B1C00, 0x600B1C24, 0x600B1C20, kRtcWatchdogKey}};
    case FakeChip::Esp32:
    // A value without a case of its own behaves as the plain ESP32: a 16-byte FLASH_BEGIN, no
    // GET_SECURITY_INFO and no watchdogs. Its ROM name is empty because banner has a fixed text
    // for that chip.
    default:
      return {FakeRomBootloader::kEsp32Magic, 0x3FF5A004, 0x3FF5A008, 16, "", std::nullopt, std::nullopt};
  }
}

// The registers as a reset leaves them.
std::map<std::uint32_t, std::uint32_t> registers_after_reset(const ChipModel& chip) {
  std::map<std::uint32_t, std::uint32_t> r;
  // Registers missing from the map read as 0, so just the nonzero reset values are stored. The
  // write-protect registers therefore start without their keys, which leaves the watchdogs locked.
  if (chip.watchdogs) {
    r[chip.watchdogs->rtc_config] = FakeRomBootloader::kRtcWatchdogRunning;
    r[chip.watchdogs->super_config] = FakeRomBootloader::kSuperWatchdogCounting;
  }
  return r;
}

// The longest pause a WRITE_REG entry makes the fake take, so a request with a huge delay cannot
// stall a test.
constexpr std::chrono::microseconds kMaxRegisterDelay{100'000};

// Reads a little-endian word: the bytes 01 02 00 00 give 0x0201, or 513. There is no bounds check,
// so callers make sure that four bytes exist at the position.
std::uint32_t word_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void push_word(std::vector<std::uint8_t>& out, std::uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

// Escaping leaves 0xC0 in the output as a delimiter alone: the packet C0 01 DB becomes C0 DB DC 01
// DB DD C0.
void slip_append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& packet) {
  out.push_back(0xC0);
  for (std::uint8_t b : packet) {
    if (b == 0xC0) {
      out.push_back(0xDB);
      out.push_back(0xDC);
    } else if (b == 0xDB) {
      out.push_back(0xDB);
      out.push_back(0xDD);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0xC0);
}

std::string md5_hex(const std::uint8_t* data, std::size_t size) {
  return core::lower_hex(core::md5(std::span<const std::uint8_t>(data, size)));
}

constexpr std::uint32_t kRomBaud = 115'200;
// A ROM takes a moment to answer CHANGE_BAUDRATE; a host that switched its speed without waiting
// for the answer has done so by then.
constexpr auto kBaudAnswerDelay = std::chrono::milliseconds(10);

// What the chip prints as it starts: into its loader, or into the firmware in flash.
std::string banner(FakeChip chip, bool into_loader) {
  if (!into_loader) return "rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)\r\n";
  if (chip == FakeChip::Esp32) {
    return "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x3 "
           "(DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\nwaiting for download\r\n";
  }
  return "ESP-ROM:" + std::string(model_of(chip).rom) +
         "\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0))\r\nwaiting for download\r\n";
}

}  // namespace

std::expected<std::unique_ptr<FakeRomBootloader>, std::string> FakeRomBootloader::start(
    FakeRomOptions options) {
  auto pty = PtyPair::open();
  if (!pty) return std::unexpected(pty.error());
  std::unique_ptr<FakeRomBootloader> fake(new FakeRomBootloader(std::move(*pty), options));
  // The thread starts once the object is fully built and at its final heap address, so the raw
  // pointer stays good when the unique_ptr moves. The destructor joins the thread before the
  // members go away.
  fake->thread_ = std::thread([raw = fake.get()] { raw->run(); });
  return fake;
}

// The chip is placed straight into its loader or firmware without going through start(), so no
// banner is queued for this first state.
FakeRomBootloader::FakeRomBootloader(PtyPair pty, FakeRomOptions options)
    : pty_(std::move(pty)),
      options_(options),
      clock_(options.clock != nullptr ? *options.clock : core::system_monotonic_clock()),
      behaviour_(options.behaviour),
      chip_state_(options.boot == FakeBoot::InDownloadMode ? Chip::Loader : Chip::Firmware),
      flash_(kFlashSize, options.initial_fill),
      registers_(registers_after_reset(model_of(options.chip))) {}

FakeRomBootloader::~FakeRomBootloader() {
  // run() looks at this flag between reads, which wait up to 20 ms, so the join returns soon
  // unless a command is still being worked on.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::uint8_t> FakeRomBootloader::flash(std::size_t offset, std::size_t size) const {
  std::lock_guard lock(mutex_);
  // A range past the end is clipped rather than refused: asking for 100 bytes that begin 10 bytes
  // before the end returns 10.
  if (offset > flash_.size()) return {};
  size = std::min(size, flash_.size() - offset);
  return {flash_.begin() + static_cast<std::ptrdiff_t>(offset),
          flash_.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

std::vector<FakeRomRequest> FakeRomBootloader::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts requests that were answered with an error too. Frames discarded before their command was
// decoded, such as those sent at the wrong speed, are not in the list.
std::size_t FakeRomBootloader::count(std::uint8_t command) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      requests_.begin(), requests_.end(), [&](const auto& r) { return r.command == command; }));
}

std::vector<std::string> FakeRomBootloader::protocol_errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

bool FakeRomBootloader::left_loader() const {
  std::lock_guard lock(mutex_);
  return left_loader_;
}

// The speed last asked for by CHANGE_BAUDRATE. The speed in use is line_baud_, which follows after
// the answer has gone out and falls back to 115200 when the loader starts.
std::uint32_t FakeRomBootloader::baud() const {
  std::lock_guard lock(mutex_);
  return baud_;
}

std::uint32_t FakeRomBootloader::spi_flash_size() const {
  std::lock_guard lock(mutex_);
  return spi_flash_size_;
}

// Takes the lock that read_register expects its caller to hold; handle_frame calls read_register
// directly because it already has the mutex.
std::uint32_t FakeRomBootloader::register_value(std::uint32_t address) const {
  std::lock_guard lock(mutex_);
  return read_register(address);
}

std::uint32_t FakeRomBootloader::read_register(std::uint32_t address) const {
  const ChipModel chip = model_of(options_.chip);
  const auto& m = options_.mac;
  if (address == kChipMagicRegister) return chip.magic;
  if (address == chip.mac_low) {
    // With the MAC bytes 01 02 03 04 05 06 this word is 0x03040506 and the high word is
    // 0x00000102.
    return (std::uint32_t{m[2]} << 24) | (std::uint32_t{m[3]} << 16) | (std::uint32_t{m[4]} << 8) | m[5];
  }
  if (address == chip.mac_high) return (std::uint32_t{m[0]} << 8) | m[1];
  const auto found = registers_.find(address);
  return found != registers_.end() ? found->second : 0;
}

void FakeRomBootloader::write_register(std::uint32_t address, std::uint32_t value, std::uint32_t mask) {
  const ChipModel chip = model_of(options_.chip);
  // The ROM's magic word and the eFuse words are read-only.
  if (address == kChipMagicRegister || address == chip.mac_low || address == chip.mac_high) return;
  // The key has to be written first. It stays in the map like any other value, so the watchdog
  // register remains writable until the protect register is overwritten or the chip starts again.
  if (const auto& wd = chip.watchdogs) {
    // A protected register ignores writes while its write-protect register lacks the key.
    if (address == wd->rtc_config && read_register(wd->rtc_protect) != kRtcWatchdogKey) return;
    if (address == wd->super_config && read_register(wd->super_protect) != wd->super_key) return;
  }
  std::uint32_t& r = registers_[address];
  // Only bits set in the mask change: 0xF0 written with value 0x0F and mask 0x03 becomes 0xF3.
  r = (r & ~mask) | (value & mask);
}

int FakeRomBootloader::loader_starts() {
  std::lock_guard lock(mutex_);
  // Carrying out a due start here gives the caller a current count even if the worker has not come
  // round to it yet.
  start_if_due();
  return loader_starts_;
}

int FakeRomBootloader::firmware_starts() {
  std::lock_guard lock(mutex_);
  start_if_due();
  return firmware_starts_;
}

// Takes effect with the next frame, since handle_frame loads the value once at its beginning.
void FakeRomBootloader::set_behaviour(FakeBehaviour behaviour) { behaviour_ = behaviour; }

// Each call moves one line, so a host's change of both passes through an intermediate state that
// apply_lines sees and acts on.
void FakeRomBootloader::set_dtr(bool asserted) {
  std::lock_guard lock(mutex_);
  apply_lines(asserted, rts_);
}

void FakeRomBootloader::set_rts(bool asserted) {
  std::lock_guard lock(mutex_);
  apply_lines(dtr_, asserted);
}

bool FakeRomBootloader::en_low(bool dtr, bool rts) const {
  // Both bridges hold the chip in reset while RTS alone is asserted.
  return rts && !dtr;
}

bool FakeRomBootloader::io0_low() const {
  // The UART bridge derives IO0 from the lines as they are now, whereas the USB port remembers a
  // request made earlier. The value is read when the chip starts, not when reset is released.
  return options_.bridge == FakeBridge::UsbUart ? dtr_ && !rts_ : download_requested_;
}

// Needs the mutex held. On a UART bridge, RTS alone holds the chip; adding DTR releases it and
// sets start_at_. If RTS then drops before the delay is over, IO0 is low at the start and the
// loader runs. If both lines are still asserted when the start is carried out, the firmware runs
// instead.
void FakeRomBootloader::apply_lines(bool dtr, bool rts) {
  start_if_due();  // a start that was due happened before this change
  const bool was_held = en_low(dtr_, rts_);
  if (options_.bridge == FakeBridge::UsbJtagSerial) {
    if (dtr && !rts) {
      download_requested_ = true;
    } else if (!dtr && !rts && chip_state_ != Chip::Held) {
      download_requested_ = false;
    }
  }
  dtr_ = dtr;
  rts_ = rts;
  if (en_low(dtr_, rts_)) {
    chip_state_ = Chip::Held;
  } else if (was_held) {
    chip_state_ = Chip::Starting;
    start_at_ = clock_.now() + options_.start_delay;
  }
}

void FakeRomBootloader::start_if_due() {
  // Needs the mutex held. The boot mode comes from the lines at the moment of this call, which is
  // why apply_lines calls it before storing the new ones.
  if (chip_state_ == Chip::Starting && clock_.now() >= start_at_) start(io0_low());
}

// Resets what a real restart would lose: registers, and for the loader also the line speed, SPI
// attachment and open write. Flash contents, the request log and left_loader_ stay.
void FakeRomBootloader::start(bool into_loader) {
  registers_ = registers_after_reset(model_of(options_.chip));
  if (into_loader) {
    chip_state_ = Chip::Loader;
    ++loader_starts_;
    line_baud_ = kRomBaud;
    spi_attached_ = false;
    writing_ = false;
  } else {
    chip_state_ = Chip::Firmware;
    ++firmware_starts_;
  }
  const std::string text = banner(options_.chip, into_loader);
  // The banner is queued because the mutex is held here; the worker sends it from flush_output.
  output_.insert(output_.end(), text.begin(), text.end());
}

void FakeRomBootloader::flush_output() {
  std::vector<std::uint8_t> out;
  {
    std::lock_guard lock(mutex_);
    start_if_due();
    // Swapping under the lock and writing outside it keeps a slow terminal write from blocking the
    // accessors and line changes.
    out.swap(output_);
  }
  if (!out.empty()) (void)pty_.write(out);
}

void FakeRomBootloader::run() {
  // These three outlive a single read, so a packet or an escape pair split between two reads is
  // still put together.
  std::vector<std::uint8_t> frame;
  bool inside = false;
  bool escape = false;
  std::array<std::uint8_t, 4096> chunk{};
  while (!stop_) {
    flush_output();
    // The timeout brings the loop back to stop_ and to due starts even when the host sends
    // nothing.
    auto r = pty_.read(chunk, std::chrono::milliseconds(20));
    // A read error ends the worker for good; the object stays usable for inspection but answers no
    // more requests.
    if (!r) return;
    if (r->hung_up) {
      // Nobody holds the port open (yet, or any more): look again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    for (std::size_t i = 0; i < r->count; ++i) {
      const std::uint8_t b = chunk[i];
      if (b == 0xC0) {
        // An empty frame keeps the parser inside, so doubled delimiters do no harm. After a
        // complete packet it is outside and skips bytes until the next 0xC0, which means that each
        // packet needs an opening delimiter of its own.
        if (inside && !frame.empty()) {
          handle_frame(frame);
          inside = false;
        } else {
          inside = true;
        }
        frame.clear();
        escape = false;
        continue;
      }
      if (!inside) continue;
      if (escape) {
        escape = false;
        if (b == 0xDC) {
          frame.push_back(0xC0);
        } else if (b == 0xDD) {
          frame.push_back(0xDB);
        } else {
          std::lock_guard lock(mutex_);
          errors_.push_back("bad SLIP escape");
          // The rest of the broken packet is skipped up to the next 0xC0.
          inside = false;
          frame.clear();
        }
      } else if (b == 0xDB) {
        escape = true;
      } else {
        frame.push_back(b);
      }
    }
  }
}

// Takes the mutex itself when it logs a speed mismatch, so callers must have released it. The baud
// argument is the speed the ROM is taken to send at.
void FakeRomBootloader::reply(std::uint8_t command, std::uint32_t value,
                              const std::vector<std::uint8_t>& data, std::uint8_t status,
                              std::uint8_t error, std::uint32_t baud) {
  std::vector<std::uint8_t> packet{0x01, command};
  // The length covers the four trailing status bytes as well: 32 characters of MD5 text give 36,
  // sent as 24 00.
  const std::size_t length = data.size() + 4;
  packet.push_back(static_cast<std::uint8_t>(length & 0xFF));
  packet.push_back(static_cast<std::uint8_t>(length >> 8));
  push_word(packet, value);
  packet.insert(packet.end(), data.begin(), data.end());
  packet.insert(packet.end(), {status, error, 0, 0});
  std::vector<std::uint8_t> framed;
  slip_append(framed, packet);
  if (const auto host = pty_.slave_baud(); host && *host != baud) {
    // Sent at one speed and read at another, the answer arrives as noise.
    {
      std::lock_guard lock(mutex_);
      errors_.push_back("the host listened at " + std::to_string(*host) +
                        " baud for an answer sent at " + std::to_string(baud));
    }
    // Zeros contain no 0xC0, so the host receives the same number of bytes but finds no frame in
    // them.
    std::fill(framed.begin(), framed.end(), 0x00);
  }
  (void)pty_.write(framed);
}

void FakeRomBootloader::send_noise() {
  // Boot-banner text, a frame too short to be a response, and a request-direction frame.
  std::vector<std::uint8_t> noise{'e', 't', 's', ' ', 'J', 'u', 'n', '\r', '\n'};
  slip_append(noise, {0x01, 0x08});
  // Laid out like a complete SYNC answer except for the first byte, which is 0x00 where a response
  // has 0x01.
  slip_append(noise, {0x00, 0x08, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  (void)pty_.write(noise);
}

// Checks run from the outside in: behaviour, chip state, line speed, packet shape, then the
// command. A frame that fails one of the first four gets no proper answer and no entry in
// requests_; from the length check onwards errors are answered and recorded.
void FakeRomBootloader::handle_frame(const std::vector<std::uint8_t>& frame) {
  const FakeBehaviour behaviour = behaviour_.load();
  if (behaviour == FakeBehaviour::Silent) return;
  if (behaviour == FakeBehaviour::Garbage) {
    send_noise();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    start_if_due();
    if (chip_state_ != Chip::Loader) {
      // The firmware (or a chip still in reset) does not speak the ROM's protocol.
      if (left_loader_) errors_.push_back("request after FLASH_END: the ROM has left its loader");
      return;
    }
    if (const auto host = pty_.slave_baud(); host && *host != line_baud_) {
      errors_.push_back("a request sent at " + std::to_string(*host) +
                        " baud while the ROM listens at " + std::to_string(line_baud_));
      return;  // noise to the ROM
    }
  }
  // The header is eight bytes: direction, command, a two-byte length and a four-byte checksum.
  if (frame.size() < 8 || frame[0] != 0x00) {
    std::lock_guard lock(mutex_);
    errors_.push_back("malformed request packet");
    return;  // the ROM ignores what it cannot parse
  }
  const std::uint8_t command = frame[1];
  const std::size_t length = frame[2] | (static_cast<std::size_t>(frame[3]) << 8);
  // Compared for FLASH_DATA only; other commands may carry any value here.
  const std::uint32_t checksum = word_at(frame, 4);
  std::vector<std::uint8_t> payload(frame.begin() + 8, frame.end());

  FakeRomRequest record;
  record.command = command;
  record.payload_size = payload.size();
  // Keeps at most the first five whole words. The 24 bytes of SPI_SET_PARAMS are recorded without
  // their sixth word, and a tail shorter than four bytes is left out.
  for (std::size_t at = 0; at + 4 <= payload.size() && record.words.size() < 5; at += 4) {
    record.words.push_back(word_at(payload, at));
  }

  const ChipModel chip = model_of(options_.chip);
  std::uint32_t value = 0;
  std::vector<std::uint8_t> data;
  std::uint8_t error = 0;
  std::string problem;
  int replies = 1;
  std::chrono::microseconds busy{0};  // how long the ROM works before it answers

  // Held until the request is recorded, so an accessor sees a command's effects and its log entry
  // together.
  std::unique_lock lock(mutex_);
  if (length != payload.size()) {
    error = kInvalidMessage;
    problem = "length field does not match the payload";
  } else {
    switch (command) {
      case kSync: {
        static const std::vector<std::uint8_t> pattern = [] {
          std::vector<std::uint8_t> p{0x07, 0x07, 0x12, 0x20};
          p.insert(p.end(), 32, 0x55);
          return p;
        }();
        if (payload != pattern) {
          error = kInvalidMessage;
          problem = "SYNC pattern is wrong";
        } else {
          replies = 8;  // the ROM answers each SYNC eight times
          value = kSyncValue;
        }
        break;
      }
      case kReadReg: {
        if (payload.size() != 4) {
          error = kInvalidMessage;
          problem = "READ_REG takes one word";
          break;
        }
        value = read_register(word_at(payload, 0));
        break;
      }
      case kWriteReg: {
        if (payload.empty() || payload.size() % 16 != 0) {
          error = kInvalidMessage;
          problem = "WRITE_REG takes entries of four words";
          break;
        }
        for (std::size_t at = 0; at < payload.size(); at += 16) {
          const std::uint32_t address = word_at(payload, at);
          // Entries ahead of the refused one stay written; those after it are not looked at.
          if (options_.refused_write_register == address) {
            error = kFailedToAct;
            problem = "WRITE_REG refused";
            break;
          }
          write_register(address, word_at(payload, at + 4), word_at(payload, at + 8));
          // The cap applies to each entry and the pauses add up: three entries asking for a second
          // each take 0.3 s.
          busy += std::min(std::chrono::microseconds(word_at(payload, at + 12)), kMaxRegisterDelay);
        }
        break;
      }
      case kGetSecurityInfo: {
        if (!chip.security_chip_id) {
          error = kInvalidMessage;
          problem = "unknown command";
          break;
        }
        if (!payload.empty()) {
          error = kInvalidMessage;
          problem = "GET_SECURITY_INFO takes no data";
          break;
        }
        // No secure boot or encryption flag, no encryption count, no key purposes set.
        push_word(data, 0);
        // One word, one count byte and seven more bytes put the chip id at offset 12 and the API
        // version at 16, 20 bytes in all.
        data.push_back(0);
        data.insert(data.end(), 7, 0);
        push_word(data, *chip.security_chip_id);
        push_word(data, kSecurityApiVersion);
        break;
      }
      case kSpiAttach:
        if (payload.size() != 8) {
          error = kInvalidMessage;
          problem = "SPI_ATTACH to the ROM takes two words";
        } else {
          // FLASH_BEGIN, FLASH_DATA and SPI_FLASH_MD5 all depend on this flag, so the host has to
          // attach again after each loader start.
          spi_attached_ = true;
        }
        break;
      case kSpiSetParams:
        if (payload.size() != 24) {
          error = kInvalidMessage;
          problem = "SPI_SET_PARAMS takes six words";
        } else {
          spi_flash_size_ = word_at(payload, 4);
        }
        break;
      case kChangeBaudrate:
        if (payload.size() != 8) {
          error = kInvalidMessage;
          problem = "CHANGE_BAUDRATE takes two words";
        } else {
          // line_baud_ is left alone here because the answer still has to go out at the old speed.
          baud_ = word_at(payload, 0);
          busy = kBaudAnswerDelay;
        }
        break;
      case kFlashBegin: {
        if (!spi_attached_) {
          error = kFailedToAct;
          problem = "FLASH_BEGIN before SPI_ATTACH";
          break;
        }
        if (payload.size() != chip.flash_begin_size) {
          error = kInvalidMessage;
          problem = "FLASH_BEGIN has the wrong size for this chip";
          break;
        }
        const std::uint32_t erase_size = word_at(payload, 0);
        const std::uint32_t blocks = word_at(payload, 4);
        const std::uint32_t block_size = word_at(payload, 8);
        const std::uint32_t offset = word_at(payload, 12);
        // The sums are made in 64 bits because 32 would wrap: 0xFFFFF000 plus 0x2000 would come
        // out as 0x1000 and pass as inside the flash.
        if (std::uint64_t{offset} + erase_size > flash_.size() ||
            std::uint64_t{offset} + std::uint64_t{blocks} * block_size > flash_.size() ||
            offset % kSectorSize != 0) {
          error = kFailedToAct;
          problem = "FLASH_BEGIN outside the flash";
          break;
        }
        // Whole sectors are erased.
        const std::size_t end =
            std::min(flash_.size(), (std::size_t{offset} + erase_size + kSectorSize - 1) /
                                        kSectorSize * kSectorSize);
        // With offset 4096 and an erase size of 5000 the end rounds up from 9096 to 12288, so two
        // sectors are set to 0xFF. An erase size of 0 erases nothing.
        std::fill(flash_.begin() + offset, flash_.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
        // Time grows with the bytes erased: at 400 ms per MiB, 8192 bytes take 3125 us.
        // Multiplying before dividing keeps small erases from rounding to nothing.
        busy = std::chrono::duration_cast<std::chrono::microseconds>(options_.erase_time_per_mib) *
               static_cast<std::int64_t>(end - offset) / (1024 * 1024);
        // A begin with no blocks just erases; data sent after it is refused as having no
        // FLASH_BEGIN.
        writing_ = blocks > 0;
        write_offset_ = offset;
        block_size_ = block_size;
        blocks_ = blocks;
        next_sequence_ = 0;
        break;
      }
      case kFlashData: {
        if (payload.size() < 16) {
          error = kInvalidMessage;
          problem = "FLASH_DATA header is short";
          break;
        }
        const std::uint32_t size = word_at(payload, 0);
        const std::uint32_t sequence = word_at(payload, 4);
        if (!spi_attached_) {
          error = kFailedToAct;
          problem = "FLASH_DATA before SPI_ATTACH";
          break;
        }
        if (!writing_) {
          error = kFailedToAct;
          problem = "FLASH_DATA without FLASH_BEGIN";
          break;
        }
        // The last block gets no exception, so a host has to pad it to the full block size.
        if (size != payload.size() - 16 || size != block_size_) {
          error = kInvalidMessage;
          problem = "FLASH_DATA size does not match the block";
          break;
        }
        // The flip comes before the checksum test, so the block fails with a CRC error and the
        // expected sequence number does not move. With corrupt_times at 1 the first attempt fails
        // and a resend succeeds; without a limit each attempt fails.
        if (options_.corrupt_block == sequence && payload.size() > 16 &&
            (!options_.corrupt_times || corruptions_ < *options_.corrupt_times)) {
          ++corruptions_;
          payload[16] ^= 0x01;  // a bit flipped on the line
        }
        // The checksum is the XOR of the data bytes, without the 16-byte header, starting from
        // 0xEF: data 01 02 gives 0xEC.
        std::uint8_t sum = 0xEF;
        for (std::size_t i = 16; i < payload.size(); ++i) sum ^= payload[i];
        if (checksum != sum) {
          error = kInvalidCrc;
          problem = "FLASH_DATA checksum is wrong";
          break;
        }
        // A block that was already accepted cannot be sent again: once block 0 is written, just
        // block 1 is accepted.
        if (sequence != next_sequence_ || sequence >= blocks_) {
          error = kInvalidMessage;
          problem = "FLASH_DATA out of sequence";
          break;
        }
        const std::size_t at = std::size_t{write_offset_} + std::size_t{sequence} * block_size_;
        for (std::size_t i = 0; i < size && at + i < flash_.size(); ++i) {
          flash_[at + i] &= payload[16 + i];  // NOR flash: writing only clears bits
        }
        // Changes flash after the checksum has passed, so the block is answered as good and the
        // difference shows only when the contents are compared, for instance by SPI_FLASH_MD5.
        if (options_.altered_block == sequence) flash_[at] ^= 0x01;
        ++next_sequence_;
        break;
      }
      case kFlashEnd:
        if (payload.size() != 4) {
          error = kInvalidMessage;
          problem = "FLASH_END takes one word";
          break;
        }
        // Either way the ROM leaves its loader: 0 reboots, 1 runs the firmware in flash.
        writing_ = false;
        // This bypasses start(), so no banner is queued and firmware_starts_ does not rise. The
        // request itself is still answered; later ones are logged and ignored until a reset brings
        // the loader back.
        left_loader_ = true;
        chip_state_ = Chip::Firmware;
        break;
      case kSpiFlashMd5: {
        if (!spi_attached_) {
          error = kFailedToAct;
          problem = "SPI_FLASH_MD5 before SPI_ATTACH";
          break;
        }
        if (payload.size() != 16) {
          error = kInvalidMessage;
          problem = "SPI_FLASH_MD5 takes four words";
          break;
        }
        const std::uint32_t address = word_at(payload, 0);
        const std::uint32_t size = word_at(payload, 4);
        if (std::uint64_t{address} + size > flash_.size()) {
          error = kFailedToAct;
          problem = "SPI_FLASH_MD5 outside the flash";
          break;
        }
        const std::string hex = md5_hex(flash_.data() + address, size);
        // The digest travels as 32 hex characters, not as 16 raw bytes.
        data.assign(hex.begin(), hex.end());
        break;
      }
      default:
        error = kInvalidMessage;
        problem = "unknown command";
        break;
    }
  }
  record.answered_ok = error == 0;
  requests_.push_back(std::move(record));
  if (!problem.empty()) errors_.push_back(problem);
  // Copied while locked, because a line change on another thread may restart the loader and reset
  // the speed before the answer is sent.
  const std::uint32_t answer_baud = line_baud_;
  // Released before the wait, so accessors are not held up by a long erase, and because reply may
  // lock the mutex again.
  lock.unlock();

  // This is real time even if the options supply a clock. The worker reads nothing meanwhile, so
  // further requests wait in the terminal.
  if (busy.count() > 0) std::this_thread::sleep_for(busy);
  for (int i = 0; i < replies; ++i)
    reply(command, value, error == 0 ? data : std::vector<std::uint8_t>{}, error == 0 ? 0 : 1,
          error, answer_baud);
  if (command == kChangeBaudrate && error == 0) {
    // The ROM answers at the old speed and then switches its own.
    std::lock_guard relock(mutex_);
    // From here on the host must send at the new speed; a request at the old one is logged as a
    // mismatch and gets no answer.
    line_baud_ = baud_;
  }
}

}  // namespace bv::testkit
