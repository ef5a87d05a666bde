/*
 * Links the alternatives of the `Message` variant, their one-byte wire codes and their printable
 * names. `type_of` goes from a message to its code, letting `type_for` choose it at compile time
 * for the alternative that `std::visit` finds; the frame encoder writes that code into the header.
 * In the other direction `message_type_from_u8` admits a received byte only if it is a listed
 * code, and the frame decoder relies on that before decoding a payload. `name_of` supplies the
 * text for logs. Nothing is shared between them at run time, so a new message has to be added to
 * each of the three lists by hand.
 */
#include <type_traits>
#include <variant>

#include "bv/protocol/message.hpp"

namespace bv::protocol {

namespace {

// Compares exact types, so messages that share one record, such as Config and SetConfig, still get
// different codes. The shared record type itself matches no branch.
template <class M>
constexpr MessageType type_for() {
  // clang-format off
  if constexpr (std::is_same_v<M, Hello>) return MessageType::Hello;
  else if constexpr (std::is_same_v<M, HelloAck>) return MessageType::HelloAck;
  else if constexpr (std::is_same_v<M, FanSet>) return MessageType::FanSet;
  else if constexpr (std::is_same_v<M, FanSetMulti>) return MessageType::FanSetMulti;
  else if constexpr (std::is_same_v<M, StatusMulti>) return MessageType::StatusMulti;
  else if constexpr (std::is_same_v<M, Status>) return MessageType::Status;
  else if constexpr (std::is_same_v<M, Heartbeat>) return MessageType::Heartbeat;
  else if constexpr (std::is_same_v<M, HeartbeatAck>) return MessageType::HeartbeatAck;
  else if constexpr (std::is_same_v<M, GetConfig>) return MessageType::GetConfig;
  else if constexpr (std::is_same_v<M, Config>) return MessageType::Config;
  else if constexpr (std::is_same_v<M, SetConfig>) return MessageType::SetConfig;
  else if constexpr (std::is_same_v<M, ConfigAck>) return MessageType::ConfigAck;
  else if constexpr (std::is_same_v<M, Error>) return MessageType::Error;
  else if constexpr (std::is_same_v<M, Log>) return MessageType::Log;
  else if constexpr (std::is_same_v<M, Reboot>) return MessageType::Reboot;
  else if constexpr (std::is_same_v<M, EnterBootloader>) return MessageType::EnterBootloader;
  else if constexpr (std::is_same_v<M, SelfTest>) return MessageType::SelfTest;
  else if constexpr (std::is_same_v<M, SelfTestResult>) return MessageType::SelfTestResult;
  else if constexpr (std::is_same_v<M, RpmReport>) return MessageType::RpmReport;
  else if constexpr (std::is_same_v<M, OtaBegin>) return MessageType::OtaBegin;
  else if constexpr (std::is_same_v<M, OtaChunk>) return MessageType::OtaChunk;
  else if constexpr (std::is_same_v<M, OtaEnd>) return MessageType::OtaEnd;
  else if constexpr (std::is_same_v<M, OtaAck>) return MessageType::OtaAck;
  else if constexpr (std::is_same_v<M, WifiScan>) return MessageType::WifiScan;
  else if constexpr (std::is_same_v<M, WifiScanResult>) return MessageType::WifiScanResult;
  else if constexpr (std::is_same_v<M, SetWifi>) return MessageType::SetWifi;
  else if constexpr (std::is_same_v<M, ForgetWifi>) return MessageType::ForgetWifi;
  else if constexpr (std::is_same_v<M, GetWifiState>) return MessageType::GetWifiState;
  else {
    // The condition depends on M, so it is checked only when this last branch is instantiated. A
    // variant alternative without a branch above then stops the build instead of being sent as
    // WifiState.
    static_assert(std::is_same_v<M, WifiState>, "every message has a type code");
    return MessageType::WifiState;
  }
  // clang-format on
}

}  // namespace

// A cast alone would check nothing. Codes in the gaps, such as 0x03 or 0x16, give an empty result,
// and the frame decoder then skips that frame and counts a resync. A new code left out of this
// list would be dropped on receipt in the same way, although encoding it works.
std::optional<MessageType> message_type_from_u8(std::uint8_t code) {
  switch (code) {
    case 0x01: case 0x02:
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15:
    case 0x20: case 0x21: case 0x22: case 0x23:
    case 0x30: case 0x31:
    case 0x40: case 0x41: case 0x42: case 0x43:
    case 0x50:
    case 0x60: case 0x61: case 0x62: case 0x63:
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75:
      return static_cast<MessageType>(code);
    default:
      return std::nullopt;
  }
}

MessageType type_of(const Message& message) {
  // Inside the lambda `decltype(m)` is a const reference, which would match none of the
  // comparisons in `type_for`; stripping it leaves the plain message type.
  return std::visit([](const auto& m) { return type_for<std::remove_cvref_t<decltype(m)>>(); },
                    message);
}

// The views point at string literals, so callers may keep them for as long as they like.
std::string_view name_of(MessageType type) {
  switch (type) {
    case MessageType::Hello: return "Hello";
    case MessageType::HelloAck: return "HelloAck";
    case MessageType::FanSet: return "FanSet";
    case MessageType::Status: return "Status";
    case MessageType::Heartbeat: return "Heartbeat";
    case MessageType::HeartbeatAck: return "HeartbeatAck";
    case MessageType::FanSetMulti: return "FanSetMulti";
    case MessageType::StatusMulti: return "StatusMulti";
    case MessageType::GetConfig: return "GetConfig";
    case MessageType::Config: return "Config";
    case MessageType::SetConfig: return "SetConfig";
    case MessageType::ConfigAck: return "ConfigAck";
    case MessageType::Error: return "Error";
    case MessageType::Log: return "Log";
    case MessageType::Reboot: return "Reboot";
    case MessageType::EnterBootloader: return "EnterBootloader";
    case MessageType::SelfTest: return "SelfTest";
    case MessageType::SelfTestResult: return "SelfTestResult";
    case MessageType::RpmReport: return "RpmReport";
    case MessageType::OtaBegin: return "OtaBegin";
    case MessageType::OtaChunk: return "OtaChunk";
    case MessageType::OtaEnd: return "OtaEnd";
    case MessageType::OtaAck: return "OtaAck";
    case MessageType::WifiScan: return "WifiScan";
    case MessageType::WifiScanResult: return "WifiScanResult";
    case MessageType::SetWifi: return "SetWifi";
    case MessageType::ForgetWifi: return "ForgetWifi";
    case MessageType::GetWifiState: return "GetWifiState";
    case MessageType::WifiState: return "WifiState";
  }
  // Reached only by a value outside the enumeration; the codes let through by
  // `message_type_from_u8` are meant to have a name above.
  return "Unknown";
}

}  // namespace bv::protocol
