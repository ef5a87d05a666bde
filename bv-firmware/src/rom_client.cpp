/*
 * Talks to the chip's ROM loader, one request and one answer at a time. Each operation packs its
 * arguments as 32-bit words in a fixed order; command sends them as a SLIP frame, and
 * await_response picks the matching answer out of whatever arrives. pending_, pending_at_ and
 * decoder_ outlive a call, so bytes read past one answer are still there for the next. sync has to
 * succeed before the other operations are of use, and failures come back as LoaderError values
 * whose kind tells a port fault from a refusal or silence.
 */
#include "bv/firmware/rom_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace bv::firmware {
namespace {

using Clock = std::chrono::steady_clock;
using rom::Command;

// Packets that are not the awaited response (stray answers, boot noise) are skipped, but not
// without end.
constexpr std::size_t kMaxSkippedPackets = 256;

// Accepts digits of either case; nullopt marks any other byte, which flash_md5 reports as a bad
// answer.
std::optional<std::uint8_t> hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

// Scales the time allowed per MiB by the size, with the default command timeout as the floor: 10 s
// per MiB over 4 MiB gives 40 s, while a few bytes would scale to almost nothing and get the
// default. The product is formed in floating point, so a large size cannot overflow it.
milliseconds timeout_for_size(milliseconds per_mib, std::uint64_t bytes) {
  const auto scaled = milliseconds(static_cast<std::int64_t>(
      static_cast<double>(per_mib.count()) * static_cast<double>(bytes) / (1024.0 * 1024.0)));
  return std::max(scaled, kDefaultCommandTimeout);
}

// Clears every place where old input can sit: bytes already read, a half-decoded frame, and what
// the link still holds. A half frame left in the decoder would run into the start of the next
// answer. A failure of the link's own discard is ignored.
void RomClient::discard_input() {
  pending_.clear();
  pending_at_ = 0;
  decoder_.reset();
  (void)link_.discard_input();
}

// `checksum` covers data blocks and stays 0 for commands without one. Success means that an answer
// to this command arrived and its status is 0, so callers need not look at the status again.
LoaderResult<rom::Response> RomClient::command(Command command,
                                               std::span<const std::uint8_t> payload,
                                               std::uint32_t checksum, milliseconds timeout) {
  frame_buffer_.clear();
  slip::encode_into(rom::encode_request(command, payload, checksum), frame_buffer_);
  if (auto w = link_.write(frame_buffer_); !w) {
    return std::unexpected(
        LoaderError{LoaderErrorKind::Port,
                    fmt::format("writing {}: {}", rom::command_name(command), w.error().text), command,
                    0, w.error()});
  }
  auto response = await_response(command, timeout);
  if (!response) return response;
  // await_response matches on the command code alone and returns refusals too, so the status is
  // judged here. The chip's error code goes along in the LoaderError.
  if (response->status != 0) {
    return std::unexpected(LoaderError{LoaderErrorKind::Refused,
                                       fmt::format("{} failed: {}", rom::command_name(command),
                                                   rom::error_text(response->error)),
                                       command, response->error});
  }
  return response;
}

// Returns the first decoded answer that carries the command's code. Bytes behind it stay in
// pending_ for the next call, which is how sync can collect several answers from one read. The
// deadline covers the whole wait but is checked only once the buffer is used up, so an answer
// already received is still returned after the time has run out.
LoaderResult<rom::Response> RomClient::await_response(Command command, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t skipped = 0;
  std::size_t noise_bytes = 0;
  std::array<std::uint8_t, 4096> chunk{};
  while (true) {
    // Decode what is buffered first: one read may hold several packets.
    while (pending_at_ < pending_.size()) {
      const std::uint8_t byte = pending_[pending_at_++];
      auto frame = decoder_.push(byte);
      if (!frame) continue;
      auto response = rom::decode_response(*frame);
      if (response && response->command == static_cast<std::uint8_t>(command)) {
        return std::move(*response);
      }
      // Only frames that do not decode count as noise; a well-formed answer to another command is
      // skipped without adding to it. The difference decides which error is given at the deadline.
      if (!response) noise_bytes += frame->size();
      // 256 packets may be skipped; the 257th ends the wait even if time is left.
      if (++skipped > kMaxSkippedPackets) {
        return std::unexpected(
            LoaderError{LoaderErrorKind::NoResponse,
                        fmt::format("no valid response to {}: {} unexpected packets",
                                    rom::command_name(command), skipped),
                        command});
      }
    }
    pending_.clear();
    pending_at_ = 0;

    const auto now = Clock::now();
    if (now >= deadline) {
      // Undecodable frames suggest that something is sending but not as a bootloader, for example
      // a running program's output, so this is NoResponse. Silence, or nothing but answers to
      // other commands, ends as Timeout below.
      if (noise_bytes > 0) {
        return std::unexpected(LoaderError{
            LoaderErrorKind::NoResponse,
            fmt::format("no valid response to {} (received {} bytes that are not bootloader "
                        "responses)",
                        rom::command_name(command), noise_bytes),
            command});
      }
      return std::unexpected(LoaderError{
          LoaderErrorKind::Timeout,
          fmt::format("timed out waiting for the response to {}", rom::command_name(command)),
          command});
    }
    // Rounded up because 0.4 ms left would otherwise be cut to 0, asking the link for a read
    // without any wait.
    const auto wait = std::chrono::ceil<milliseconds>(deadline - now);
    auto n = link_.read(chunk, wait);
    if (!n) {
      return std::unexpected(LoaderError{
          LoaderErrorKind::Port,
          fmt::format("reading the response to {}: {}", rom::command_name(command), n.error().text),
          command, 0, n.error()});
    }
    // A read of zero bytes leaves pending_ empty, and the loop comes round to the deadline check.
    pending_.assign(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

LoaderResult<void> RomClient::sync(milliseconds timeout) {
  const auto payload = rom::sync_payload();
  auto first = command(Command::Sync, payload, 0, timeout);
  if (!first) return std::unexpected(first.error());
  // The ROM answers one SYNC with eight responses; read the rest so they cannot be mistaken for
  // later answers. Fewer is fine.
  for (int i = 0; i < 7; ++i) {
    // Stops at the first miss, so a chip that sends fewer answers costs one extra timeout, not one
    // for each missing answer. Any error here only ends the draining; the sync has already
    // succeeded.
    if (!await_response(Command::Sync, timeout)) break;
  }
  return {};
}

LoaderResult<std::uint32_t> RomClient::read_reg(std::uint32_t address) {
  std::vector<std::uint8_t> p;
  rom::put_u32(p, address);
  auto r = command(Command::ReadReg, p);
  if (!r) return std::unexpected(r.error());
  // The register's content comes in the response's value field, not in its data.
  return r->value;
}

// The chip tells the four words apart by position only, so their order must stay address, value,
// mask, delay.
LoaderResult<void> RomClient::write_reg(std::uint32_t address, std::uint32_t value,
                                        std::uint32_t mask, std::uint32_t delay_us) {
  std::vector<std::uint8_t> p;
  rom::put_u32(p, address);
  rom::put_u32(p, value);
  rom::put_u32(p, mask);
  rom::put_u32(p, delay_us);
  auto r = command(Command::WriteReg, p);
  if (!r) return std::unexpected(r.error());
  return {};
}

LoaderResult<void> RomClient::spi_attach() {
  // Default SPI pins, then a word the ROM (not a stub) expects in addition.
  std::vector<std::uint8_t> p;
  rom::put_u32(p, 0);
  rom::put_u32(p, 0);
  auto r = command(Command::SpiAttach, p);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Only the total size varies; the rest of the geometry is fixed. All six words are sent in this
// order, since the chip knows them by position.
LoaderResult<void> RomClient::spi_set_params(std::uint32_t flash_size) {
  std::vector<std::uint8_t> p;
  rom::put_u32(p, 0);           // flash id
  rom::put_u32(p, flash_size);  // total size
  rom::put_u32(p, 64 * 1024);   // block size
  rom::put_u32(p, 4 * 1024);    // sector size
  rom::put_u32(p, 256);         // page size
  rom::put_u32(p, 0xFFFF);      // status mask
  auto r = command(Command::SpiSetParams, p);
  if (!r) return std::unexpected(r.error());
  return {};
}

LoaderResult<void> RomClient::change_baud(std::uint32_t baud) {
  std::vector<std::uint8_t> p;
  rom::put_u32(p, baud);
  rom::put_u32(p, 0);  // the ROM takes 0 for the current rate
  auto r = command(Command::ChangeBaudrate, p);
  if (!r) return std::unexpected(r.error());
  // The port changes speed only after the chip has answered, because that answer still comes at
  // the old rate. If this step fails, the chip has already accepted the new rate and the two sides
  // may no longer understand each other.
  if (auto s = link_.set_baud(baud); !s) {
    return std::unexpected(LoaderError{LoaderErrorKind::Port,
                                       fmt::format("setting the port to {} baud: {}", baud, s.error().text),
                                       Command::ChangeBaudrate, 0, s.error()});
  }
  // Bytes caught during the switch may have been sampled at the wrong rate and would upset the
  // decoding of the next answer.
  discard_input();
  return {};
}

// The chip erases before it answers, so `timeout` has to grow with erase_size, as timeout_for_size
// allows. The payload is 16 bytes, or 20 with the encryption word; a ROM expects one of the two
// lengths, so the caller must choose by chip.
LoaderResult<void> RomClient::flash_begin(std::uint32_t erase_size, std::uint32_t blocks,
                                          std::uint32_t block_size, std::uint32_t offset,
                                          bool with_encryption_word, milliseconds timeout) {
  std::vector<std::uint8_t> p;
  rom::put_u32(p, erase_size);
  rom::put_u32(p, blocks);
  rom::put_u32(p, block_size);
  rom::put_u32(p, offset);
  if (with_encryption_word) rom::put_u32(p, 0);
  auto r = command(Command::FlashBegin, p, 0, timeout);
  if (!r) return std::unexpected(r.error());
  return {};
}

LoaderResult<void> RomClient::flash_data(std::span<const std::uint8_t> block,
                                         std::uint32_t sequence, milliseconds timeout) {
  std::vector<std::uint8_t> p;
  // Four words of 4 bytes come before the data: its size, its sequence number and two zeros.
  p.reserve(16 + block.size());
  rom::put_u32(p, static_cast<std::uint32_t>(block.size()));
  rom::put_u32(p, sequence);
  rom::put_u32(p, 0);
  rom::put_u32(p, 0);
  p.insert(p.end(), block.begin(), block.end());
  // The checksum is taken over the block alone, without the 16 bytes in front of it.
  auto r = command(Command::FlashData, p, rom::checksum(block), timeout);
  if (!r) return std::unexpected(r.error());
  return {};
}

LoaderResult<void> RomClient::flash_end(bool reboot) {
  std::vector<std::uint8_t> p;
  // The sense is inverted on the wire: 0 asks for a reboot and 1 for staying in the loader.
  rom::put_u32(p, reboot ? 0 : 1);
  auto r = command(Command::FlashEnd, p);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The chip reads the whole region before it answers, so the timeout should follow `size`. The ROM
// sends the digest as 32 text digits, which are turned back into 16 bytes here.
LoaderResult<core::Md5Digest> RomClient::flash_md5(std::uint32_t address, std::uint32_t size,
                                             milliseconds timeout) {
  std::vector<std::uint8_t> p;
  rom::put_u32(p, address);
  rom::put_u32(p, size);
  rom::put_u32(p, 0);
  rom::put_u32(p, 0);
  auto r = command(Command::SpiFlashMd5, p, 0, timeout);
  if (!r) return std::unexpected(r.error());
  // This check also guards the loop below, which reads up to index 2 * 15 + 1 = 31.
  if (r->data.size() != 32) {
    return std::unexpected(LoaderError{
        LoaderErrorKind::BadAnswer,
        fmt::format("SPI_FLASH_MD5 answered {} bytes instead of 32 hexadecimal digits", r->data.size()),
        Command::SpiFlashMd5});
  }
  core::Md5Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const auto hi = hex_value(r->data[2 * i]);
    const auto lo = hex_value(r->data[2 * i + 1]);
    if (!hi || !lo) {
      return std::unexpected(LoaderError{LoaderErrorKind::BadAnswer,
                                         "SPI_FLASH_MD5 answered text that is not hexadecimal",
                                         Command::SpiFlashMd5});
    }
    // The first digit of a pair is the high half: '9' and 'e' give 0x9E.
    digest[i] = static_cast<std::uint8_t>((*hi << 4) | *lo);
  }
  return digest;
}

}  // namespace bv::firmware
