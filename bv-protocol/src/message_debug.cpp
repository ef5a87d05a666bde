// The debug text of each message, as log records show it:
//   Variant(Record { field: value, ... })   or just Variant for the messages without payload.
// Texts are quoted and escaped; the Wi-Fi password is never shown.

#include <fmt/format.h>

#include <string>
#include <type_traits>

#include "bv/protocol/message.hpp"

namespace bv::protocol {

namespace {

// Works byte by byte. Bytes from 0x80 up pass through unchanged, so a multi-byte UTF-8 character
// stays whole in the output.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    // Plain char may be signed; a byte such as 0xC3 would then be negative, pass the `< 0x20` test
    // below and be escaped by mistake.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out.append(fmt::format("\\u{{{:x}}}", b));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Builds "Name { a: 1, b: 2 }".
class Fields {
 public:
  // Writes the record's opening at once, and nothing closes it by itself: each chain has to end in
  // `done`, or the closing brace is absent from the text.
  explicit Fields(std::string& out, std::string_view record) : out_(out) {
    out_.append(record);
    out_.append(" { ");
  }
  // fmt prints one-byte integers as numbers, not as characters, so 8-bit fields need no cast here.
  template <class T>
  Fields& num(std::string_view name, T value) {
    start(name);
    out_.append(fmt::format("{}", value));
    return *this;
  }
  Fields& text(std::string_view name, std::string_view value) {
    start(name);
    append_quoted(out_, value);
    return *this;
  }
  // Neither quotes nor escapes, so it is meant for values the code itself makes, such as true, a
  // hex digest or a fixed marker. Text that comes from a message belongs in `text`.
  Fields& raw(std::string_view name, std::string_view value) {
    start(name);
    out_.append(value);
    return *this;
  }
  // Elements 1, 2, 3 give [1, 2, 3], and an empty range gives [].
  template <class Range>
  Fields& list(std::string_view name, const Range& values) {
    start(name);
    out_.append(fmt::format("[{}]", fmt::join(values, ", ")));
    return *this;
  }
  void done() { out_.append(" }"); }

 private:
  // Puts the separator before every field but the first, so `done` never has a trailing comma to
  // take back.
  void start(std::string_view name) {
    if (!first_) out_.append(", ");
    first_ = false;
    out_.append(name);
    out_.append(": ");
  }
  // Refers to the caller's string, which must outlive this object; nested records can therefore
  // append to the same text in turn.
  std::string& out_;
  bool first_ = true;
};

// The switch has no default, so a compiler can warn when a state is added without a name. The
// return after it serves values outside the enumeration.
std::string_view state_name(core::WifiConnState state) {
  switch (state) {
    case core::WifiConnState::Disabled: return "Disabled";
    case core::WifiConnState::Connecting: return "Connecting";
    case core::WifiConnState::Connected: return "Connected";
    case core::WifiConnState::AuthFailed: return "AuthFailed";
    case core::WifiConnState::NotFound: return "NotFound";
  }
  return "Unknown";
}

void record(std::string& out, const Hello& m) {
  Fields(out, "Hello").num("protocol_version", m.protocol_version)
      .num("host_features", m.host_features).done();
}
void record(std::string& out, const HelloAck& m) {
  Fields(out, "HelloAck").num("protocol_version", m.protocol_version)
      .num("device_features", m.device_features).text("firmware_version", m.firmware_version)
      .text("hardware_version", m.hardware_version).text("device_id", m.device_id)
      .text("chip", m.chip).done();
}
void record(std::string& out, const FanSet& m) {
  Fields(out, "FanSet").num("left", m.left).num("right", m.right).num("seq", m.seq).done();
}
void record(std::string& out, const FanSetMulti& m) {
  Fields(out, "FanSetMulti").list("outputs", m.outputs).num("seq", m.seq).done();
}
void record(std::string& out, const Status& m) {
  Fields(out, "Status").num("uptime_ms", m.uptime_ms).num("applied_left", m.applied_left)
      .num("applied_right", m.applied_right).num("last_seq", m.last_seq).num("flags", m.flags)
      .num("reset_reason", m.reset_reason).num("_reserved", m.reserved)
      .num("free_heap", m.free_heap).num("rpm_left", m.rpm_left).num("rpm_right", m.rpm_right)
      .done();
}
// HeartbeatAck has no overload of its own and converts to this one, so its text reads
// HeartbeatAck(Heartbeat { ... }).
void record(std::string& out, const Heartbeat& m) {
  Fields(out, "Heartbeat").num("host_time_ms", m.host_time_ms).num("seq", m.seq).done();
}
// Config, SetConfig and ConfigAck all arrive here. The record name is the same for the three; the
// variant name that `debug_text` puts in front tells them apart.
void record(std::string& out, const DeviceConfigMsg& m) {
  Fields(out, "DeviceConfigMsg").num("failsafe_timeout_ms", m.failsafe_timeout_ms)
      .num("pwm_frequency_hz", m.pwm_frequency_hz).num("status_interval_ms", m.status_interval_ms)
      .num("flags", m.flags).num("_reserved", m.reserved).done();
}
void record(std::string& out, const ErrorMsg& m) {
  Fields(out, "ErrorMsg").num("code", m.code).text("message", m.message).done();
}
void record(std::string& out, const LogMsg& m) {
  Fields(out, "LogMsg").num("level", m.level).text("message", m.message).done();
}
void record(std::string& out, const SelfTestResult& m) {
  Fields(out, "SelfTestResult").num("passed", m.passed).num("checked", m.checked).done();
}
void record(std::string& out, const RpmReport& m) {
  Fields(out, "RpmReport").num("left", m.left).num("right", m.right).done();
}
// The two-digit format keeps leading zeros, so byte 0x0A gives 0a and the 32 digest bytes always
// give 64 digits.
void record(std::string& out, const OtaBegin& m) {
  Fields(out, "OtaBegin").num("total_size", m.total_size)
      .raw("sha256", fmt::format("{:02x}", fmt::join(m.sha256, "")))
      .num("chunk_size", m.chunk_size).num("_reserved", m.reserved).done();
}
void record(std::string& out, const OtaChunk& m) {
  // The image data itself says nothing in a log; its size does.
  Fields(out, "OtaChunk").num("offset", m.offset)
      .raw("data", fmt::format("<{} bytes>", m.data.size())).done();
}
void record(std::string& out, const OtaAck& m) {
  Fields(out, "OtaAck").num("received", m.received).num("result", m.result)
      .num("_reserved", m.reserved).done();
}
// Opens and closes its record by hand because `list` joins plain values only, while each network
// here is a record of its own, built by a nested `Fields`. No networks gives networks: [].
void record(std::string& out, const WifiScanResult& m) {
  out.append("WifiScanResult { networks: [");
  bool first = true;
  for (const auto& n : m.networks) {
    if (!first) out.append(", ");
    first = false;
    Fields(out, "WifiNetwork").text("ssid", n.ssid).num("rssi", n.rssi)
        .raw("secure", n.secure ? "true" : "false").done();
  }
  out.append("] }");
}
// The marker does not depend on the value, so an empty password looks the same as a set one.
void record(std::string& out, const SetWifi& m) {
  Fields(out, "SetWifi").text("ssid", m.ssid).raw("password", "<redacted>").done();
}
// The address shows as a bracketed list of numbers, not in dotted form.
void record(std::string& out, const WifiState& m) {
  Fields(out, "WifiState").raw("state", state_name(m.state)).num("rssi", m.rssi)
      .list("ip", m.ip).text("ssid", m.ssid).done();
}

// StatusMulti needs its own branch, since its levels stand beside the Status record:
// StatusMulti(Status { ... }, [1, 2]). A type without members appends nothing, which leaves the
// bare name.
template <class M>
void message_text(std::string& out, const M& m) {
  if constexpr (std::is_same_v<M, StatusMulti>) {
    out.push_back('(');
    record(out, m.status);
    out.append(fmt::format(", [{}])", fmt::join(m.extra, ", ")));
  } else if constexpr (!std::is_empty_v<M>) {
    out.push_back('(');
    record(out, m);
    out.push_back(')');
  }
}

}  // namespace

// Takes the outer name from the message's type and lets `message_text` add the rest for whichever
// alternative the variant holds.
std::string debug_text(const Message& message) {
  std::string out(name_of(type_of(message)));
  std::visit([&](const auto& m) { message_text(out, m); }, message);
  return out;
}

}  // namespace bv::protocol
