#pragma once
// Packets of the ESP32 ROM serial bootloader (Espressif's published protocol). A request is
//   0x00, command, payload length (u16 LE), checksum (u32 LE), payload
// and a response
//   0x01, command, payload length (u16 LE), value (u32 LE), payload
// where the ROM ends every response payload with four status bytes: status (0 = success),
// error code, and two reserved bytes. Only data-carrying requests have a real checksum: the XOR
// of their data bytes, seeded with 0xEF. All multi-byte fields are little-endian.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bv::firmware::rom {

enum class Command : std::uint8_t {
  FlashBegin = 0x02,
  FlashData = 0x03,
  FlashEnd = 0x04,
  MemBegin = 0x05,
  MemEnd = 0x06,
  MemData = 0x07,
  Sync = 0x08,
  WriteReg = 0x09,
  ReadReg = 0x0A,
  SpiSetParams = 0x0B,
  SpiAttach = 0x0D,
  ChangeBaudrate = 0x0F,
  SpiFlashMd5 = 0x13,
  GetSecurityInfo = 0x14,
};

inline constexpr std::uint8_t kRequestDirection = 0x00;
inline constexpr std::uint8_t kResponseDirection = 0x01;
inline constexpr std::uint8_t kChecksumSeed = 0xEF;
inline constexpr std::size_t kRequestHeaderSize = 8;
inline constexpr std::size_t kStatusBytes = 4;  // the ROM's; a stub loader sends 2

// The payload of SYNC: 0x07 0x07 0x12 0x20 and 32 bytes 0x55.
std::vector<std::uint8_t> sync_payload();

std::uint32_t checksum(std::span<const std::uint8_t> data);

// The unframed request packet.
std::vector<std::uint8_t> encode_request(Command command, std::span<const std::uint8_t> payload,
                                         std::uint32_t checksum = 0);

struct Response {
  std::uint8_t command = 0;
  std::uint32_t value = 0;
  std::vector<std::uint8_t> data;  // the payload before the status bytes
  std::uint8_t status = 0;         // 0: success
  std::uint8_t error = 0;          // the ROM's error code when status is not 0
};

// Reads one unframed packet as a response; nothing when it is not a well-formed response (wrong
// direction, length field not matching, no room for the status bytes).
std::optional<Response> decode_response(std::span<const std::uint8_t> packet);

// "0x07 invalid CRC in message", etc.: the ROM's error codes in words.
std::string error_text(std::uint8_t code);
std::string command_name(Command command);

// Little-endian helpers for building payloads.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value);
std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at);

}  // namespace bv::firmware::rom
