/*
 * Turns a ProtocolError, a std::variant of error records, into text in two forms: a sentence for
 * people, and a form that spells out the record's name and fields. Both functions visit the
 * variant with one lambda per alternative, joined into a single visitor by Overloaded. They share
 * no state and can be called in any order.
 */
#include <fmt/format.h>

#include "bv/protocol/protocol_error.hpp"

namespace bv::protocol {

namespace {

// Inherits from each lambda and lifts their call operators into one overload set, so overload
// resolution picks the lambda that matches the alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// There is no catch-all lambda, so a new alternative stops the build here and in debug_text until
// it gets its own. std::visit needs one return type for all of them, which is why the lambdas
// returning a bare literal declare std::string.
std::string text(const ProtocolError& error) {
  return std::visit(
      Overloaded{
          [](const NoMagic&) -> std::string { return "frame magic not found"; },
          [](const Incomplete&) -> std::string { return "need more bytes to complete the frame"; },
          [](const UnsupportedVersion& e) {
            return fmt::format("unsupported protocol version {} (this build speaks {})", e.got,
                               e.expected);
          },
          [](const UnknownType& e) { return fmt::format("unknown message type 0x{:02X}", e.code); },
          [](const PayloadTooShort& e) {
            return fmt::format("payload of {} bytes is too short, needed {}", e.got, e.expected);
          },
          [](const PayloadTooLong& e) {
            return fmt::format("payload length {} exceeds the maximum frame size", e.length);
          },
          [](const CrcMismatch& e) {
            return fmt::format("CRC mismatch: frame says 0x{:04X}, computed 0x{:04X}", e.expected,
                               e.got);
          },
          [](const OutOfRange& e) {
            return fmt::format("value {} is out of range for {}", e.value, e.field);
          },
      },
      error);
}

// Doubled braces print as single ones. Numbers stay decimal in this form, so type code 0xAB reads
// UnknownType(171).
std::string debug_text(const ProtocolError& error) {
  return std::visit(
      Overloaded{
          [](const NoMagic&) -> std::string { return "NoMagic"; },
          [](const Incomplete&) -> std::string { return "Incomplete"; },
          [](const UnsupportedVersion& e) {
            return fmt::format("UnsupportedVersion {{ got: {}, expected: {} }}", e.got, e.expected);
          },
          [](const UnknownType& e) { return fmt::format("UnknownType({})", e.code); },
          [](const PayloadTooShort& e) {
            return fmt::format("PayloadTooShort {{ expected: {}, got: {} }}", e.expected, e.got);
          },
          [](const PayloadTooLong& e) { return fmt::format("PayloadTooLong({})", e.length); },
          [](const CrcMismatch& e) {
            return fmt::format("CrcMismatch {{ expected: {}, got: {} }}", e.expected, e.got);
          },
          [](const OutOfRange& e) {
            return fmt::format("OutOfRange {{ field: \"{}\", value: {} }}", e.field, e.value);
          },
      },
      error);
}

}  // namespace bv::protocol
