// Payload layouts of the 29 messages: what `encode_payload` writes and `decode_payload` accepts.

#include <algorithm>
#include <type_traits>

#include "bv/protocol/message.hpp"
#include "payload_io.hpp"

namespace bv::protocol {

namespace {

using detail::Reader;
using detail::Writer;

// On the way out a level that is too high is lowered to the maximum without an error. Decoding is
// stricter: FanSet, FanSetMulti and StatusMulti refuse such a level with `OutOfRange`.
constexpr std::uint16_t clamp_level(std::uint16_t level) { return std::min(level, kMaxFanLevel); }

// Propagates a failed read out of the enclosing decode function.
#define BV_READ(var, expr)                              \
  auto var##_r = (expr);                                \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = *var##_r

// The order of the calls is the wire layout and must match `read_status` field by field. The
// record takes 4 + 4×2 + 2×1 + 4 + 2×2 = 22 bytes, a size the length check for StatusMulti counts
// on.
void write_status(Writer& w, const Status& s) {
  w.u32(s.uptime_ms);
  w.u16(clamp_level(s.applied_left));
  w.u16(clamp_level(s.applied_right));
  w.u16(s.last_seq);
  w.u16(s.flags);
  w.u8(s.reset_reason);
  // The reserved byte goes out as zero whatever `s.reserved` holds, so a status that was decoded
  // and encoded again may differ here.
  w.u8(0);
  w.u32(s.free_heap);
  w.u16(s.rpm_left);
  w.u16(s.rpm_right);
}

// 16 bytes in the order `read_config` expects, with the reserved word sent as zero, not copied
// from the record.
void write_config(Writer& w, const DeviceConfigMsg& c) {
  w.u32(c.failsafe_timeout_ms);
  w.u32(c.pwm_frequency_hz);
  w.u16(c.status_interval_ms);
  w.u16(c.flags);
  w.u32(0);
}

void write_payload(Writer& w, const Hello& m) {
  w.u16(m.protocol_version);
  w.u16(m.host_features);
}
// Each text fills a fixed 16-byte field, so the payload is 2 + 2 + 4×16 = 68 bytes however short
// the texts are. Longer texts are cut to 16 bytes.
void write_payload(Writer& w, const HelloAck& m) {
  w.u16(m.protocol_version);
  w.u16(m.device_features);
  w.str16(m.firmware_version);
  w.str16(m.hardware_version);
  w.str16(m.device_id);
  w.str16(m.chip);
}
void write_payload(Writer& w, const FanSet& m) {
  w.u16(clamp_level(m.left));
  w.u16(clamp_level(m.right));
  w.u16(m.seq);
}
void write_payload(Writer& w, const FanSetMulti& m) {
  for (std::uint16_t level : m.outputs) w.u16(clamp_level(level));
  w.u16(m.seq);
}
// The status record comes first and unchanged, with the further levels behind it, so `read_status`
// can serve both messages.
void write_payload(Writer& w, const StatusMulti& m) {
  write_status(w, m.status);
  for (std::uint16_t level : m.extra) w.u16(clamp_level(level));
}
void write_payload(Writer& w, const Status& m) { write_status(w, m); }
void write_payload(Writer& w, const Heartbeat& m) {
  w.u32(m.host_time_ms);
  w.u32(m.seq);
}
// Config, SetConfig and ConfigAck convert to this overload and have identical payloads. Only the
// type code in the frame header distinguishes them.
void write_payload(Writer& w, const DeviceConfigMsg& m) { write_config(w, m); }
// The text is cut at a character boundary to fit its cap, so a long message arrives shortened and
// encoding does not fail.
void write_payload(Writer& w, const ErrorMsg& m) {
  w.u16(m.code);
  w.lstr(m.message, kMessageTextCap);
}
void write_payload(Writer& w, const LogMsg& m) {
  w.u8(m.level);
  w.lstr(m.message, kMessageTextCap);
}
void write_payload(Writer& w, const SelfTestResult& m) {
  w.u16(m.passed);
  w.u16(m.checked);
}
void write_payload(Writer& w, const RpmReport& m) {
  w.u16(m.left);
  w.u16(m.right);
}
void write_payload(Writer& w, const OtaBegin& m) {
  w.u32(m.total_size);
  w.bytes(m.sha256);
  w.u16(m.chunk_size);
  w.u16(0);
}
// No length is written for the data: it runs to the end of the payload, so nothing may be added
// behind it.
void write_payload(Writer& w, const OtaChunk& m) {
  w.u32(m.offset);
  w.bytes(m.data);
}
void write_payload(Writer& w, const OtaAck& m) {
  w.u32(m.received);
  w.u16(m.result);
  w.u16(0);
}
void write_payload(Writer& w, const WifiScanResult& m) {
  // Networks beyond the cap are dropped silently. The count goes out ahead of the entries, so it
  // has to be the capped number the loop below really writes.
  const std::size_t count = std::min(m.networks.size(), kMaxScanNetworks);
  w.u8(static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& n = m.networks[i];
    w.i8(n.rssi);
    w.u8(n.secure ? 1 : 0);
    w.lstr(n.ssid, kSsidCap);
  }
}
void write_payload(Writer& w, const SetWifi& m) {
  w.lstr(m.ssid, kSsidCap);
  w.lstr(m.password, kPasswordCap);
}
void write_payload(Writer& w, const WifiState& m) {
  w.u8(static_cast<std::uint8_t>(m.state));
  w.i8(m.rssi);
  w.bytes(m.ip);
  w.lstr(m.ssid, kSsidCap);
}
// The messages without payload.
template <class M>
  requires std::is_empty_v<M>
void write_payload(Writer&, const M&) {}

// -------------------------------------------------------------------------------------------

Result<Status> read_status(Reader& r) {
  Status s;
  BV_READ(uptime, r.u32());
  BV_READ(applied_left, r.u16());
  BV_READ(applied_right, r.u16());
  BV_READ(last_seq, r.u16());
  BV_READ(flags, r.u16());
  BV_READ(reset_reason, r.u8());
  BV_READ(reserved, r.u8());
  BV_READ(free_heap, r.u32());
  BV_READ(rpm_left, r.u16());
  BV_READ(rpm_right, r.u16());
  s.uptime_ms = uptime;
  s.applied_left = applied_left;
  s.applied_right = applied_right;
  s.last_seq = last_seq;
  s.flags = flags;
  s.reset_reason = reset_reason;
  // Kept as received, not forced to zero, so the debug text shows what the sender put there.
  s.reserved = reserved;
  s.free_heap = free_heap;
  s.rpm_left = rpm_left;
  s.rpm_right = rpm_right;
  return s;
}

// The braces below fill the record by position, so the order of its members matters as well as the
// order of the reads.
Result<DeviceConfigMsg> read_config(Reader& r) {
  BV_READ(failsafe, r.u32());
  BV_READ(pwm, r.u32());
  BV_READ(interval, r.u16());
  BV_READ(flags, r.u16());
  BV_READ(reserved, r.u32());
  return DeviceConfigMsg{failsafe, pwm, interval, flags, reserved};
}

// A payload whose record has exactly this length, longer ones included.
Result<void> exact_length(const Reader& r, std::size_t length) {
  // Compares the whole payload, not what is left to read. A payload that is too long gives the
  // same error kind: 15 bytes where 14 are due reports expected 14, got 15.
  if (r.size() != length) return std::unexpected(PayloadTooShort{length, r.size()});
  return {};
}

// Reads each payload in the order its `write_payload` wrote it, and the first failed read ends the
// function with that error. Only FanSetMulti and StatusMulti insist on an exact length; the other
// fixed layouts ignore extra bytes at the end. `BV_READ` declares variables, so a case that uses
// it needs its own braces.
Result<Message> decode(MessageType type, Reader& r) {
  switch (type) {
    case MessageType::Hello: {
      BV_READ(version, r.u16());
      BV_READ(features, r.u16());
      return Hello{version, features};
    }
    case MessageType::HelloAck: {
      BV_READ(version, r.u16());
      BV_READ(features, r.u16());
      BV_READ(firmware, r.str16());
      BV_READ(hardware, r.str16());
      BV_READ(device_id, r.str16());
      BV_READ(chip, r.str16());
      return HelloAck{version, features, std::move(firmware), std::move(hardware),
                      std::move(device_id), std::move(chip)};
    }
    case MessageType::FanSet: {
      BV_READ(left, r.u16());
      BV_READ(right, r.u16());
      BV_READ(seq, r.u16());
      // The ranges are checked after all three reads, so a payload that is both short and out of
      // range reports the missing bytes.
      if (left > kMaxFanLevel) return std::unexpected(OutOfRange{"left", left});
      if (right > kMaxFanLevel) return std::unexpected(OutOfRange{"right", right});
      return FanSet{left, right, seq};
    }
    case MessageType::FanSetMulti: {
      // 14 bytes are six levels of two bytes each and the two bytes of `seq`.
      if (auto ok = exact_length(r, 14); !ok) return std::unexpected(ok.error());
      FanSetMulti m;
      for (auto& level : m.outputs) {
        BV_READ(value, r.u16());
        if (value > kMaxFanLevel) return std::unexpected(OutOfRange{"fan", value});
        level = value;
      }
      BV_READ(seq, r.u16());
      m.seq = seq;
      return m;
    }
    case MessageType::StatusMulti: {
      // 30 bytes are the 22 of the status record and 8 for the further levels, two bytes each.
      if (auto ok = exact_length(r, 30); !ok) return std::unexpected(ok.error());
      BV_READ(status, read_status(r));
      StatusMulti m{status, {}};
      for (auto& level : m.extra) {
        BV_READ(value, r.u16());
        level = value;
      }
      // These levels are checked before the two in the status record, so when both groups hold a
      // bad level the error carries one from here.
      for (std::uint16_t level : m.extra) {
        if (level > kMaxFanLevel) return std::unexpected(OutOfRange{"fan", level});
      }
      // `read_status` does not check ranges, so the applied levels have to be tested here.
      for (std::uint16_t level : {status.applied_left, status.applied_right}) {
        if (level > kMaxFanLevel) return std::unexpected(OutOfRange{"fan", level});
      }
      return m;
    }
    case MessageType::Status: {
      // The single-status message takes its applied levels as they are.
      BV_READ(status, read_status(r));
      return status;
    }
    case MessageType::Heartbeat:
    case MessageType::HeartbeatAck: {
      BV_READ(time, r.u32());
      BV_READ(seq, r.u32());
      if (type == MessageType::Heartbeat) return Heartbeat{time, seq};
      // The inner braces fill the Heartbeat part that HeartbeatAck is built on; Error and Log
      // below are filled in the same way.
      return HeartbeatAck{{time, seq}};
    }
    case MessageType::Config:
    case MessageType::SetConfig:
    case MessageType::ConfigAck: {
      BV_READ(config, read_config(r));
      if (type == MessageType::Config) return Config{config};
      if (type == MessageType::SetConfig) return SetConfig{config};
      return ConfigAck{config};
    }
    case MessageType::Error: {
      BV_READ(code, r.u16());
      BV_READ(message, r.lstr());
      return Error{{code, std::move(message)}};
    }
    case MessageType::Log: {
      BV_READ(level, r.u8());
      BV_READ(message, r.lstr());
      return Log{{level, std::move(message)}};
    }
    case MessageType::SelfTestResult: {
      BV_READ(passed, r.u16());
      BV_READ(checked, r.u16());
      return SelfTestResult{passed, checked};
    }
    case MessageType::RpmReport: {
      BV_READ(left, r.u16());
      BV_READ(right, r.u16());
      return RpmReport{left, right};
    }
    case MessageType::OtaBegin: {
      BV_READ(size, r.u32());
      BV_READ(digest, r.bytes32());
      BV_READ(chunk, r.u16());
      BV_READ(reserved, r.u16());
      return OtaBegin{size, digest, chunk, reserved};
    }
    case MessageType::OtaChunk: {
      BV_READ(offset, r.u32());
      auto data = r.rest();
      // `rest` only views the caller's bytes, and the frame decoder erases its buffer after
      // parsing, so the message needs its own copy. A payload that ends after the offset gives an
      // empty chunk, not an error.
      return OtaChunk{offset, std::vector<std::uint8_t>(data.begin(), data.end())};
    }
    case MessageType::OtaAck: {
      BV_READ(received, r.u32());
      BV_READ(result, r.u16());
      BV_READ(reserved, r.u16());
      return OtaAck{received, result, reserved};
    }
    case MessageType::WifiScanResult: {
      BV_READ(count, r.u8());
      WifiScanResult m;
      // The count is one byte, so at most 255 entries are reserved before the payload proves to
      // hold them. The cap used when encoding is not applied here; a count larger than the entries
      // present fails in the reads below.
      m.networks.reserve(count);
      for (std::uint8_t i = 0; i < count; ++i) {
        BV_READ(rssi, r.i8());
        BV_READ(secure, r.u8());
        BV_READ(ssid, r.lstr());
        // Any nonzero byte counts as secure, though the encoder writes only 0 or 1.
        m.networks.push_back(core::WifiNetwork{std::move(ssid), rssi, secure != 0});
      }
      return m;
    }
    case MessageType::SetWifi: {
      BV_READ(ssid, r.lstr());
      BV_READ(password, r.lstr());
      return SetWifi{std::move(ssid), std::move(password)};
    }
    case MessageType::WifiState: {
      BV_READ(state, r.u8());
      // Keeps the cast at the end of this case within the known states. It relies on NotFound
      // being the highest value, so a state added after it must take its place here.
      if (state > static_cast<std::uint8_t>(core::WifiConnState::NotFound)) {
        return std::unexpected(OutOfRange{"wifi state", state});
      }
      BV_READ(rssi, r.i8());
      BV_READ(ip, r.bytes4());
      BV_READ(ssid, r.lstr());
      return WifiState{static_cast<core::WifiConnState>(state), rssi, ip, std::move(ssid)};
    }
    // Messages without payload take whatever they carry.
    case MessageType::GetConfig: return GetConfig{};
    case MessageType::Reboot: return Reboot{};
    case MessageType::EnterBootloader: return EnterBootloader{};
    case MessageType::SelfTest: return SelfTest{};
    case MessageType::OtaEnd: return OtaEnd{};
    case MessageType::WifiScan: return WifiScan{};
    case MessageType::ForgetWifi: return ForgetWifi{};
    case MessageType::GetWifiState: return GetWifiState{};
  }
  // Only reachable for a value outside the enumeration, which `message_type_from_u8` never makes.
  return std::unexpected(UnknownType{static_cast<std::uint8_t>(type)});
}

#undef BV_READ

}  // namespace

// Appends behind whatever `out` already holds, which lets `encode` put its header there first and
// avoid a second buffer.
Result<void> encode_payload_into(const Message& message, std::vector<std::uint8_t>& out) {
  // An oversized chunk is refused, unlike a long text, which is cut: nothing in the payload would
  // tell the receiver that image bytes were left out. The check comes before any writing, so `out`
  // is unchanged on failure.
  if (const auto* chunk = std::get_if<OtaChunk>(&message);
      chunk != nullptr && chunk->data.size() > kMaxOtaChunkData) {
    return std::unexpected(PayloadTooLong{chunk->data.size()});
  }
  Writer w(out);
  // Overload resolution picks the layout for the held alternative; types without members fall to
  // the empty template.
  std::visit([&](const auto& m) { write_payload(w, m); }, message);
  return {};
}

// Gives the payload alone, without header or checksum. The general `kMaxPayload` limit is not
// tested here but in `encode`.
Result<std::vector<std::uint8_t>> encode_payload(const Message& message) {
  std::vector<std::uint8_t> out;
  if (auto r = encode_payload_into(message, out); !r) return std::unexpected(r.error());
  return out;
}

// The returned message owns its texts and data, so `payload` has to stay valid only during the
// call.
Result<Message> decode_payload(MessageType type, std::span<const std::uint8_t> payload) {
  Reader r(payload);
  return decode(type, r);
}

}  // namespace bv::protocol
