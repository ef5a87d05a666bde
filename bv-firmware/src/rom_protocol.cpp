/*
 * Converts between loader commands and the raw packets of a chip's ROM serial protocol, and turns
 * command and error codes into text. Requests and responses share one header layout: a direction
 * byte, the command, a 16-bit length and a 32-bit word, which carries the checksum on the way out
 * and a returned value on the way back. The functions hold no state, and the packets pass through
 * here without framing bytes.
 */
#include "bv/firmware/rom_protocol.hpp"

#include <fmt/format.h>

namespace bv::firmware::rom {

std::vector<std::uint8_t> sync_payload() {
  // Built whole: g++ 12 warns falsely about appending to a short vector at -O3.
  std::vector<std::uint8_t> p(36, 0x55);
  p[0] = 0x07;
  p[1] = 0x07;
  p[2] = 0x12;
  p[3] = 0x20;
  return p;
}

std::uint32_t checksum(std::span<const std::uint8_t> data) {
  // The running value is a single byte, so the result stays within 0xFF although it is returned as
  // 32 bits. Empty data gives the seed itself.
  std::uint8_t state = kChecksumSeed;
  for (std::uint8_t b : data) state ^= b;
  return state;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Least significant byte first, whatever the host's byte order: 0x12345678 is appended as 78 56
  // 34 12.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  // The caller must know that at + 3 lies inside the span, because indexing does not check it. The
  // casts come before the shifts so that a top byte of 0x80 or more cannot run into the sign bit
  // of an int.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::vector<std::uint8_t> encode_request(Command command, std::span<const std::uint8_t> payload,
                                         std::uint32_t sum) {
  std::vector<std::uint8_t> out;
  out.reserve(kRequestHeaderSize + payload.size());
  out.push_back(kRequestDirection);
  out.push_back(static_cast<std::uint8_t>(command));
  // The length field has 16 bits, low byte first, so a payload must not exceed 65535 bytes: 0x0410
  // bytes are announced as 10 04.
  out.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  out.push_back(static_cast<std::uint8_t>((payload.size() >> 8) & 0xFF));
  put_u32(out, sum);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Response> decode_response(std::span<const std::uint8_t> packet) {
  if (packet.size() < kRequestHeaderSize + kStatusBytes) return std::nullopt;
  if (packet[0] != kResponseDirection) return std::nullopt;
  const std::size_t length = packet[2] | (static_cast<std::size_t>(packet[3]) << 8);
  // The announced length has to match the received body exactly, so a packet that was cut short or
  // has extra bytes is refused.
  if (length != packet.size() - kRequestHeaderSize || length < kStatusBytes) return std::nullopt;
  Response r;
  r.command = packet[1];
  r.value = get_u32(packet, 4);
  const auto body = packet.subspan(kRequestHeaderSize);
  r.data.assign(body.begin(), body.end() - kStatusBytes);
  // Status and error are found by counting back from the end, because the data before them varies
  // in length.
  r.status = body[body.size() - kStatusBytes];
  r.error = body[body.size() - kStatusBytes + 1];
  return r;
}

std::string error_text(std::uint8_t code) {
  switch (code) {
    case 0x05:
      return "0x05 received message is invalid";
    case 0x06:
      return "0x06 failed to act on received message";
    case 0x07:
      return "0x07 invalid CRC in message";
    case 0x08:
      return "0x08 flash write error";
    case 0x09:
      return "0x09 flash read error";
    case 0x0A:
      return "0x0a flash read length error";
    case 0x0B:
      return "0x0b deflate error";
    default:
      return fmt::format("0x{:02x} unknown error", code);
  }
}

std::string command_name(Command command) {
  switch (command) {
    case Command::FlashBegin:
      return "FLASH_BEGIN";
    case Command::FlashData:
      return "FLASH_DATA";
    case Command::FlashEnd:
      return "FLASH_END";
    case Command::MemBegin:
      return "MEM_BEGIN";
    case Command::MemEnd:
      return "MEM_END";
    case Command::MemData:
      return "MEM_DATA";
    case Command::Sync:
      return "SYNC";
    case Command::WriteReg:
      return "WRITE_REG";
    case Command::ReadReg:
      return "READ_REG";
    case Command::SpiSetParams:
      return "SPI_SET_PARAMS";
    case Command::SpiAttach:
      return "SPI_ATTACH";
    case Command::ChangeBaudrate:
      return "CHANGE_BAUDRATE";
    case Command::SpiFlashMd5:
      return "SPI_FLASH_MD5";
    case Command::GetSecurityInfo:
      return "GET_SECURITY_INFO";
  }
  return fmt::format("command 0x{:02x}", static_cast<unsigned>(command));
}

}  // namespace bv::firmware::rom
