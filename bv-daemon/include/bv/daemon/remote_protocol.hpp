#pragma once
// The phone remote's line protocol: one compact JSON object per line feed-terminated line, tagged
// by "type" (written first), snake_case keys, numbers as 32-bit floats. The remote sends
// `RemoteRequest`s, the host answers with `RemoteResponse`s. The JSON codecs are in
// remote_protocol_json.hpp; `LineReader` is the host's bounded line reader.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "bv/daemon/ui_snapshot.hpp"
#include "bv/json/error.hpp"

namespace bv::daemon {

namespace request {

// The pairing code shown on the host and the label under which the host lists this remote.
struct Pair {
  std::string code;
  std::string client_name;
  friend bool operator==(const Pair&, const Pair&) = default;
};

// New master scale of the host's wind settings, in percent.
struct SetMasterScale {
  float value = 0.0F;
  friend bool operator==(const SetMasterScale&, const SetMasterScale&) = default;
};

// Manual control with these levels in percent; `linked`: the right fan follows the left.
struct SetManual {
  float left = 0.0F;
  float right = 0.0F;
  bool linked = false;
  friend bool operator==(const SetManual&, const SetManual&) = default;
};

// Wind off.
struct Mute {
  friend bool operator==(const Mute&, const Mute&) = default;
};

// Control back to telemetry.
struct Unmute {
  friend bool operator==(const Unmute&, const Unmute&) = default;
};

// Pin the host's profile with this id; none removes the pin.
struct PinProfile {
  std::optional<std::string> profile_id;
  friend bool operator==(const PinProfile&, const PinProfile&) = default;
};

// Asks for a pong (round-trip measurement).
struct Ping {
  friend bool operator==(const Ping&, const Ping&) = default;
};

}  // namespace request

// Remote to host.
struct RemoteRequest
    : std::variant<request::Pair, request::SetMasterScale, request::SetManual, request::Mute,
                   request::Unmute, request::PinProfile, request::Ping> {
  using variant::variant;
};

// One entry of the host's profile list.
struct RemoteProfile {
  std::string id;
  std::string name;
  bool active = false;
  friend bool operator==(const RemoteProfile&, const RemoteProfile&) = default;
};

namespace response {

// Pairing accepted: the host computer's name, its application version and its server's instance
// id (a lower-case hyphenated UUIDv4, new at each start of the host application).
struct Paired {
  std::string host_name;
  std::string app_version;
  std::string instance;
  friend bool operator==(const Paired&, const Paired&) = default;
};

// Pairing refused, with an English sentence for the user.
struct Rejected {
  std::string reason;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};

// The host's live state.
struct Snapshot {
  UiSnapshot snapshot;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The host's whole profile list, the answer to a pin.
struct Profiles {
  std::vector<RemoteProfile> profiles;
  friend bool operator==(const Profiles&, const Profiles&) = default;
};

struct Pong {
  friend bool operator==(const Pong&, const Pong&) = default;
};

// A request refused or not understood; English sentence.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace response

// Host to remote.
struct RemoteResponse : std::variant<response::Paired, response::Rejected, response::Snapshot,
                                     response::Profiles, response::Pong, response::Error> {
  using variant::variant;
};

// ---------------------------------------------------------------------------------------------
// Lines

// The texts the host sends in the conversation.
namespace remote_text {
inline constexpr std::string_view kNotUnderstood = "That message could not be understood.";
inline constexpr std::string_view kPairFirst = "Pair with this computer first.";
inline constexpr std::string_view kWrongCode = "That pairing code is not right.";
inline constexpr std::string_view kCodesSlowed =
    "Pairing codes from this address are slowed for now. Switching the remote off and on at the computer shows a new "
    "code.";
// The same to an address that sent no wrong code it is known by: past the sources remembered,
// every new one is slowed.
inline constexpr std::string_view kCodesSlowedEveryAddress =
    "Pairing codes from every address are slowed for now. Switching the remote off and on at the computer shows a new "
    "code.";
// Whether `reason`, a pairing's refusal, says that the code was not compared for its address's
// codes are slowed (either of the two above).
inline bool is_codes_slowed(std::string_view reason) {
  return reason == kCodesSlowed || reason == kCodesSlowedEveryAddress;
}
inline constexpr std::string_view kRequestNotUnderstood = "That request could not be understood.";
inline constexpr std::string_view kAlreadyPaired = "Already paired.";
}  // namespace remote_text

// The message as one line: compact JSON, "type" first, then one line feed.
std::string encode_line(const RemoteRequest& message);
std::string encode_line(const RemoteResponse& message);

// Reads the whole text of one line (without its line feed). The error text is for logs only; a
// receiver tells its peer no more than that the line was not understood.
json::Result<RemoteRequest> parse_request(std::string_view line);
json::Result<RemoteResponse> parse_response(std::string_view line);

// One trailing carriage return dropped, then the bytes as UTF-8 with every invalid sequence
// replaced by U+FFFD.
std::string line_to_string(std::span<const std::uint8_t> bytes);

// Empty or JSON white space only (space, tab, carriage return, line feed).
bool is_blank_line(std::string_view line);

// A failed read: the read's own error, or a line beyond the limit (code bad_message, text
// "request line exceeded the maximum length").
struct LineReadError {
  std::error_code code;
  std::string message;
};

// A line, or nothing at the end of the connection.
using LineResult = std::expected<std::optional<std::string>, LineReadError>;

// The host reads request lines of at most this many bytes.
inline constexpr std::size_t kMaxRequestLine = 65'536;
inline constexpr std::string_view kLineTooLong = "request line exceeded the maximum length";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The host's bounded line reader over one connection: an 8,192-byte read buffer and the part of
// the current line gathered so far, so it holds at most the limit plus one read. Owned by one
// session and used by one task; it does no I/O itself. The caller drives it:
//
//   for (;;) {
//     if (auto step = reader.step(max)) return *step;   // a line, the end or an error
//     auto n = read_some(reader.read_space());          // then reader.commit(n) or reader.fail(e)
//   }
//
// `next_line` does exactly that over a blocking read function.
class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // How a finished line becomes text: the host replaces invalid UTF-8 with U+FFFD; the remote
  // client refuses it (a read error).
  enum class Utf8 { Replace, Strict };
  explicit LineReader(Utf8 utf8 = Utf8::Replace) : utf8_(utf8) {}

  // What is known without another read: a line when the unread bytes hold a line feed; the end
  // or the last unterminated line after a read of zero bytes; the limit error when the gathered
  // line has grown beyond `max`; nothing when a read is needed.
  std::optional<LineResult> step(std::size_t max);
  // Where the next read goes (only valid when `step` asked for a read).
  std::span<std::uint8_t> read_space() { return {buffer_.data(), buffer_.size()}; }
  // `n` bytes were read into `read_space()`; zero is the end of the connection.
  void commit(std::size_t n);

  template <class ReadSome>
  LineResult next_line(ReadSome&& read_some, std::size_t max) {
    for (;;) {
      if (auto done = step(max)) return std::move(*done);
      std::expected<std::size_t, std::error_code> n = read_some(read_space());
      if (!n) return std::unexpected(LineReadError{n.error(), n.error().message()});
      commit(*n);
    }
  }

  // Bytes of the current line gathered so far (without a line feed).
  std::size_t pending() const { return line_.size(); }

 private:
  LineResult finish_line();

  Utf8 utf8_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kBufferSize);
  std::size_t begin_ = 0;  // unread bytes are [begin_, end_)
  std::size_t end_ = 0;
  bool ended_ = false;     // the last read returned zero bytes
  std::vector<std::uint8_t> line_;
};

}  // namespace bv::daemon
