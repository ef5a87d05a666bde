#pragma once
// The error of every transport and link failure. Each kind has a lower-case technical text (its
// display form, for logs and diagnostics), a user sentence and a remedy, and the text keys the
// interface translates by.

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace bv::transport {

namespace error {

struct NotFound {
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
struct PortBusy {
  std::string path;
  friend bool operator==(const PortBusy&, const PortBusy&) = default;
};
struct PermissionDenied {
  std::string path;
  friend bool operator==(const PermissionDenied&, const PermissionDenied&) = default;
};
struct Disconnected {
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
struct Timeout {
  friend bool operator==(const Timeout&, const Timeout&) = default;
};
// `unanswered`: nothing at all came back in time (a controller that hangs looks the same as a
// device that is not one); otherwise the device answered, but not with a controller's greeting.
struct HandshakeFailed {
  bool unanswered = false;
  friend bool operator==(const HandshakeFailed&, const HandshakeFailed&) = default;
};
// `host` is this application's protocol version; `device` the controller's, when it named one.
struct ProtocolMismatch {
  std::uint16_t host = 0;
  std::optional<std::uint16_t> device;
  friend bool operator==(const ProtocolMismatch&, const ProtocolMismatch&) = default;
};
// `text` is what the Bluetooth side reported.
struct Bluetooth {
  std::string text;
  friend bool operator==(const Bluetooth&, const Bluetooth&) = default;
};
struct Unsupported {
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
// `text` is the operating system's or library's error text.
struct Io {
  std::string text;
  friend bool operator==(const Io&, const Io&) = default;
};

}  // namespace error

// The kinds in declaration order; the numbers are the variant indices.
enum class TransportErrorKind : std::uint8_t {
  NotFound = 0,
  PortBusy = 1,
  PermissionDenied = 2,
  Disconnected = 3,
  Timeout = 4,
  HandshakeFailed = 5,
  ProtocolMismatch = 6,
  Bluetooth = 7,
  Unsupported = 8,
  Io = 9,
};

struct TransportError
    : std::variant<error::NotFound, error::PortBusy, error::PermissionDenied, error::Disconnected,
                   error::Timeout, error::HandshakeFailed, error::ProtocolMismatch,
                   error::Bluetooth, error::Unsupported, error::Io> {
  using variant::variant;

  TransportErrorKind kind() const { return static_cast<TransportErrorKind>(index()); }

  // The display form, e.g. "port /dev/ttyUSB0 is already in use by another application".
  std::string technical_text() const;
  // The sentence shown to the user, e.g. "/dev/ttyUSB0 is being used by another program."
  std::string user_message() const;
  // What the user can do about it; `Unsupported` has none.
  std::optional<std::string_view> remedy() const;
  // "err.transport.notFound", ..., "err.transport.unsupportedPlatform" for `Unsupported`.
  std::string_view message_key() const;
  // "err.transport.notFound.fix", ...; `Unsupported` has none.
  std::optional<std::string_view> remedy_key() const;
  // NotFound, Disconnected, Timeout and Io: trying again may help; the others need the user.
  bool is_transient() const;

  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// Shorthands for the kinds raised most often.
inline TransportError disconnected() { return error::Disconnected{}; }
inline TransportError io_error(std::string text) { return error::Io{std::move(text)}; }

template <class T>
using TransportResult = std::expected<T, TransportError>;

// The variant name, e.g. "PortBusy".
std::string_view kind_name(TransportErrorKind kind);

// Prints the technical text (readable test failures).
std::ostream& operator<<(std::ostream& out, const TransportError& error);

}  // namespace bv::transport
