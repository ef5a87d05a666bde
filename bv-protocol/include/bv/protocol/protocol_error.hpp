#pragma once
// The error type of the whole protocol layer. Only `encode` and `encode_payload` ever hand one to
// a caller; the decoder turns every rejection into a counter.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace bv::protocol {

// No sync pair in the buffer yet (the decoder waits).
struct NoMagic {
  friend bool operator==(const NoMagic&, const NoMagic&) = default;
};
// The frame at the front is not complete yet (the decoder waits).
struct Incomplete {
  friend bool operator==(const Incomplete&, const Incomplete&) = default;
};
struct UnsupportedVersion {
  std::uint8_t got = 0;
  std::uint8_t expected = 0;
  friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
};
struct UnknownType {
  std::uint8_t code = 0;
  friend bool operator==(const UnknownType&, const UnknownType&) = default;
};
// `expected` is the offset the failing read needed to reach, `got` the payload length.
struct PayloadTooShort {
  std::size_t expected = 0;
  std::size_t got = 0;
  friend bool operator==(const PayloadTooShort&, const PayloadTooShort&) = default;
};
struct PayloadTooLong {
  std::size_t length = 0;
  friend bool operator==(const PayloadTooLong&, const PayloadTooLong&) = default;
};
// `expected` is the CRC the frame carries, `got` the one computed.
struct CrcMismatch {
  std::uint16_t expected = 0;
  std::uint16_t got = 0;
  friend bool operator==(const CrcMismatch&, const CrcMismatch&) = default;
};
struct OutOfRange {
  std::string_view field;  // a fixed name: "fan", "left", "right", "wifi state"
  std::uint32_t value = 0;
  friend bool operator==(const OutOfRange&, const OutOfRange&) = default;
};

struct ProtocolError
    : std::variant<NoMagic, Incomplete, UnsupportedVersion, UnknownType, PayloadTooShort,
                   PayloadTooLong, CrcMismatch, OutOfRange> {
  using variant::variant;
};

// The display text, e.g. "unknown message type 0x03".
std::string text(const ProtocolError& error);
// The debug form, e.g. "PayloadTooShort { expected: 2, got: 0 }", "UnknownType(3)".
std::string debug_text(const ProtocolError& error);

template <class T>
using Result = std::expected<T, ProtocolError>;

}  // namespace bv::protocol
