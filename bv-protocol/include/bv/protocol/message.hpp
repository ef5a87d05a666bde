#pragma once
// The controller message catalogue: 29 messages, each with a one-byte type code and a payload of
// fixed layout (all integers little-endian). `encode_payload` / `decode_payload` are the payload
// half of the frame codec; everything else builds and reads `Message` values.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bv/core/device_wifi.hpp"
#include "bv/protocol/protocol_error.hpp"

namespace bv::protocol {

// The frame's version byte and the version both sides announce in the handshake.
inline constexpr std::uint8_t kProtocolVersion = 1;
// What this host announces in its `Hello`: bit 4 and nothing else.
inline constexpr std::uint16_t kHostFeatures = 0x0010;

// Controller feature bits (`HelloAck::device_features`).
inline constexpr std::uint16_t kFeatureTach = 0x0001;
inline constexpr std::uint16_t kFeatureOta = 0x0002;
inline constexpr std::uint16_t kFeatureSixOutputs = 0x0010;

// Fan levels on the wire are permille.
inline constexpr std::uint16_t kMaxFanLevel = 1000;

// Text caps of the encoder (bytes; cut back to a character boundary).
inline constexpr std::size_t kMessageTextCap = 255;
inline constexpr std::size_t kSsidCap = 32;
inline constexpr std::size_t kPasswordCap = 63;
inline constexpr std::size_t kFixedTextSize = 16;
// At most this many networks go into one `WifiScanResult`.
inline constexpr std::size_t kMaxScanNetworks = 24;
// Largest `OtaChunk` data: the maximal payload less the offset.
inline constexpr std::size_t kMaxOtaChunkData = 1020;

// `Status::flags` bits.
inline constexpr std::uint16_t kStatusFailsafeActive = 0x0001;
inline constexpr std::uint16_t kStatusBrownoutDetected = 0x0002;
inline constexpr std::uint16_t kStatusRpmValid = 0x0004;
inline constexpr std::uint16_t kStatusSelfTestPassed = 0x0010;

// `DeviceConfigMsg::flags` bits.
inline constexpr std::uint16_t kConfigInvertLeft = 0x0001;
inline constexpr std::uint16_t kConfigInvertRight = 0x0002;
inline constexpr std::uint16_t kConfigTachEnabled = 0x0004;

// ---------------------------------------------------------------------------------------------
// Payload records, fields in wire order.

struct Hello {
  std::uint16_t protocol_version = 0;
  std::uint16_t host_features = 0;
  friend bool operator==(const Hello&, const Hello&) = default;
};

// The `Hello` this host always sends.
constexpr Hello host_hello() { return Hello{kProtocolVersion, kHostFeatures}; }

struct HelloAck {
  std::uint16_t protocol_version = 0;
  std::uint16_t device_features = 0;
  std::string firmware_version;  // fixed 16-byte texts on the wire
  std::string hardware_version;
  std::string device_id;
  std::string chip;
  friend bool operator==(const HelloAck&, const HelloAck&) = default;
};

struct FanSet {
  std::uint16_t left = 0;  // permille, sent clamped to 1000
  std::uint16_t right = 0;
  std::uint16_t seq = 0;
  friend bool operator==(const FanSet&, const FanSet&) = default;
};

struct FanSetMulti {
  std::array<std::uint16_t, 6> outputs{};  // left, right, then the four extra channels
  std::uint16_t seq = 0;
  friend bool operator==(const FanSetMulti&, const FanSetMulti&) = default;
};

struct Status {
  std::uint32_t uptime_ms = 0;
  std::uint16_t applied_left = 0;
  std::uint16_t applied_right = 0;
  std::uint16_t last_seq = 0;
  std::uint16_t flags = 0;  // kStatus* bits
  std::uint8_t reset_reason = 0;
  std::uint8_t reserved = 0;  // sent as 0
  std::uint32_t free_heap = 0;
  std::uint16_t rpm_left = 0;
  std::uint16_t rpm_right = 0;
  friend bool operator==(const Status&, const Status&) = default;
};

struct StatusMulti {
  Status status;
  std::array<std::uint16_t, 4> extra{};  // applied levels of channels 2 to 5
  friend bool operator==(const StatusMulti&, const StatusMulti&) = default;
};

// Payload of `Heartbeat` and of `HeartbeatAck`, which echoes the `seq`.
struct Heartbeat {
  std::uint32_t host_time_ms = 0;
  std::uint32_t seq = 0;
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};
struct HeartbeatAck : Heartbeat {
  friend bool operator==(const HeartbeatAck&, const HeartbeatAck&) = default;
};

// Payload of `Config`, `SetConfig` and `ConfigAck`.
struct DeviceConfigMsg {
  std::uint32_t failsafe_timeout_ms = 0;
  std::uint32_t pwm_frequency_hz = 0;
  std::uint16_t status_interval_ms = 0;
  std::uint16_t flags = 0;     // kConfig* bits
  std::uint32_t reserved = 0;  // sent as 0, kept when received
  friend bool operator==(const DeviceConfigMsg&, const DeviceConfigMsg&) = default;
};
struct Config : DeviceConfigMsg {
  friend bool operator==(const Config&, const Config&) = default;
};
struct SetConfig : DeviceConfigMsg {
  friend bool operator==(const SetConfig&, const SetConfig&) = default;
};
struct ConfigAck : DeviceConfigMsg {
  friend bool operator==(const ConfigAck&, const ConfigAck&) = default;
};

struct ErrorMsg {
  std::uint16_t code = 0;
  std::string message;  // short text, cap 255
  friend bool operator==(const ErrorMsg&, const ErrorMsg&) = default;
};
struct Error : ErrorMsg {
  friend bool operator==(const Error&, const Error&) = default;
};

struct LogMsg {
  std::uint8_t level = 0;
  std::string message;  // short text, cap 255
  friend bool operator==(const LogMsg&, const LogMsg&) = default;
};
struct Log : LogMsg {
  friend bool operator==(const Log&, const Log&) = default;
};

struct SelfTestResult {
  std::uint16_t passed = 0;
  std::uint16_t checked = 0;
  friend bool operator==(const SelfTestResult&, const SelfTestResult&) = default;
};

struct RpmReport {
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  friend bool operator==(const RpmReport&, const RpmReport&) = default;
};

struct OtaBegin {
  std::uint32_t total_size = 0;          // image size in bytes
  std::array<std::uint8_t, 32> sha256{};  // the image's digest
  std::uint16_t chunk_size = 0;
  std::uint16_t reserved = 0;  // sent as 0
  friend bool operator==(const OtaBegin&, const OtaBegin&) = default;
};

struct OtaChunk {
  std::uint32_t offset = 0;         // where `data` lies in the image
  std::vector<std::uint8_t> data;  // at most 1020 bytes when encoded
  friend bool operator==(const OtaChunk&, const OtaChunk&) = default;
};

struct OtaAck {
  std::uint32_t received = 0;  // bytes of the image the controller holds
  std::uint16_t result = 0;
  std::uint16_t reserved = 0;  // sent as 0
  friend bool operator==(const OtaAck&, const OtaAck&) = default;
};

// On the wire each network is rssi, secure, ssid (short text, cap 32).
struct WifiScanResult {
  std::vector<core::WifiNetwork> networks;  // at most 24 are sent
  friend bool operator==(const WifiScanResult&, const WifiScanResult&) = default;
};

// The password travels as written; every text form of this message redacts it.
struct SetWifi {
  std::string ssid;      // cap 32
  std::string password;  // cap 63
  friend bool operator==(const SetWifi&, const SetWifi&) = default;
};

struct WifiState {
  core::WifiConnState state = core::WifiConnState::Disabled;
  std::int8_t rssi = 0;
  std::array<std::uint8_t, 4> ip{};  // most significant octet first; all zero when none
  std::string ssid;                  // cap 32
  friend bool operator==(const WifiState&, const WifiState&) = default;
};

// Messages without payload.
#define BV_PROTOCOL_EMPTY_MESSAGE(Name) \
  struct Name {                         \
    friend bool operator==(const Name&, const Name&) = default; \
  }
BV_PROTOCOL_EMPTY_MESSAGE(GetConfig);
BV_PROTOCOL_EMPTY_MESSAGE(Reboot);
BV_PROTOCOL_EMPTY_MESSAGE(EnterBootloader);  // defined; this host neither sends nor acts on it
BV_PROTOCOL_EMPTY_MESSAGE(SelfTest);
BV_PROTOCOL_EMPTY_MESSAGE(OtaEnd);
BV_PROTOCOL_EMPTY_MESSAGE(WifiScan);
BV_PROTOCOL_EMPTY_MESSAGE(ForgetWifi);
BV_PROTOCOL_EMPTY_MESSAGE(GetWifiState);
#undef BV_PROTOCOL_EMPTY_MESSAGE

// ---------------------------------------------------------------------------------------------

using Message =
    std::variant<Hello, HelloAck, FanSet, FanSetMulti, StatusMulti, Status, Heartbeat, HeartbeatAck,
                 GetConfig, Config, SetConfig, ConfigAck, Error, Log, Reboot, EnterBootloader,
                 SelfTest, SelfTestResult, RpmReport, OtaBegin, OtaChunk, OtaEnd, OtaAck, WifiScan,
                 WifiScanResult, SetWifi, ForgetWifi, GetWifiState, WifiState>;

// The type code of each message.
enum class MessageType : std::uint8_t {
  Hello = 0x01,
  HelloAck = 0x02,
  FanSet = 0x10,
  Status = 0x11,
  Heartbeat = 0x12,
  HeartbeatAck = 0x13,
  FanSetMulti = 0x14,
  StatusMulti = 0x15,
  GetConfig = 0x20,
  Config = 0x21,
  SetConfig = 0x22,
  ConfigAck = 0x23,
  Error = 0x30,
  Log = 0x31,
  Reboot = 0x40,
  EnterBootloader = 0x41,
  SelfTest = 0x42,
  SelfTestResult = 0x43,
  RpmReport = 0x50,
  OtaBegin = 0x60,
  OtaChunk = 0x61,
  OtaEnd = 0x62,
  OtaAck = 0x63,
  WifiScan = 0x70,
  WifiScanResult = 0x71,
  SetWifi = 0x72,
  ForgetWifi = 0x73,
  GetWifiState = 0x74,
  WifiState = 0x75,
};

// The type for one of the 29 codes; nothing for any other byte (0x00 included).
std::optional<MessageType> message_type_from_u8(std::uint8_t code);
MessageType type_of(const Message& message);
// "Hello", "HelloAck", ...
std::string_view name_of(MessageType type);

// The payload bytes of one message. Fan levels are clamped to 1000, reserved fields written as 0,
// texts cut to their caps, at most 24 networks written. Fails only for an `OtaChunk` with more
// than 1020 data bytes (`PayloadTooLong`).
Result<std::vector<std::uint8_t>> encode_payload(const Message& message);
// Appends the payload to `out` instead; on failure `out` is unchanged.
Result<void> encode_payload_into(const Message& message, std::vector<std::uint8_t>& out);

// The message of one payload: `PayloadTooShort` with the offset the failing read needed and the
// payload length, or `OutOfRange` for a received fan level above 1000 or a Wi-Fi state code of 5
// or more. Bytes after the last field are ignored except by the two fixed-size messages.
Result<Message> decode_payload(MessageType type, std::span<const std::uint8_t> payload);

// The form log records show: "FanSet(FanSet { left: 1000, right: 0, seq: 7 })". The Wi-Fi
// password of `SetWifi` is shown as <redacted>.
std::string debug_text(const Message& message);

}  // namespace bv::protocol
