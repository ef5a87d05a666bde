/*
 * Turns a transport error into the texts and decisions the rest of the program needs. The error is
 * itself a variant, and two independent lookups work on it. Wording that depends on the error's
 * data, such as a path or protocol version, comes from visiting the active alternative, while
 * fixed texts and keys come from a table row chosen by `kind()`. A new error kind therefore needs
 * a handler in both visitors, a table row at the matching position and a decision in
 * `is_transient`.
 */
#include "bv/transport/transport_error.hpp"

#include <array>

#include <fmt/format.h>

namespace bv::transport {

namespace {

// Merges several lambdas into one callable by inheriting each one's call operator, so that
// `std::visit` picks the handler by the alternative's type. The visitors below have no catch-all
// handler, so an alternative without its own lambda is a compile error rather than a silent
// default.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// One row of fixed texts for an error kind. The views point at string literals, so they stay valid
// after the error they were looked up for is gone.
struct KindTexts {
  std::string_view name;
  std::string_view remedy;  // empty: none
  // Stored in full rather than built from `name`, because the two do not always match: the
  // `Unsupported` row uses `err.transport.unsupportedPlatform`.
  std::string_view message_key;
  std::string_view remedy_key;  // empty: none
};

// Indexed by the numeric value of `TransportErrorKind`, so the rows must stay in the order of its
// enumerators. Swapping two rows still compiles but gives both kinds the wrong name, remedy and
// keys.
constexpr std::array<KindTexts, 10> kTexts{{
    {"NotFound",
     "Check that the USB cable is connected and that it is a data cable, not a charge-only one.",
     "err.transport.notFound", "err.transport.notFound.fix"},
    {"PortBusy",
     "Close any Arduino IDE, serial monitor or other tool that might have the port open, then "
     "try again.",
     "err.transport.portBusy", "err.transport.portBusy.fix"},
    {"PermissionDenied",
     "On macOS, allow the app when prompted. On Linux, add your user to the dialout group and "
     "sign in again.",
     "err.transport.permissionDenied", "err.transport.permissionDenied.fix"},
    {"Disconnected", "Reconnect the cable, then press Reconnect.", "err.transport.disconnected",
     "err.transport.disconnected.fix"},
    {"Timeout",
     "Unplug the controller, wait a moment and plug it back in. If it keeps happening, check the "
     "power supply.",
     "err.transport.timeout", "err.transport.timeout.fix"},
    {"HandshakeFailed", "Install the Borvane firmware from the Firmware page, then try again.",
     "err.transport.handshakeFailed", "err.transport.handshakeFailed.fix"},
    {"ProtocolMismatch", "Update the firmware from the Firmware page.",
     "err.transport.protocolMismatch", "err.transport.protocolMismatch.fix"},
    {"Bluetooth", "Turn Bluetooth on and make sure this app is allowed to use it.",
     "err.transport.bluetooth", "err.transport.bluetooth.fix"},
    {"Unsupported", "", "err.transport.unsupportedPlatform", ""},
    {"Io", "Try reconnecting. If it persists, open Diagnostics.", "err.transport.io",
     "err.transport.io.fix"},
}};

// The index is not range-checked, so `kind` must be an enumerator whose value is below the number
// of rows.
const KindTexts& texts(TransportErrorKind kind) { return kTexts[static_cast<std::size_t>(kind)]; }

}  // namespace

// Wording with the details kept: paths, protocol versions and the underlying error text appear
// here, and `operator<<` prints it. The cast to the variant base lets `std::visit` work on the
// alternatives directly.
std::string TransportError::technical_text() const {
  return std::visit(
      Overloaded{
          [](const error::NotFound&) -> std::string { return "no controller found"; },
          [](const error::PortBusy& e) -> std::string {
            return fmt::format("port {} is already in use by another application", e.path);
          },
          [](const error::PermissionDenied& e) -> std::string {
            return fmt::format("permission denied opening {}", e.path);
          },
          [](const error::Disconnected&) -> std::string {
            return "the connection to the controller was interrupted";
          },
          [](const error::Timeout&) -> std::string {
            return "timed out waiting for the controller to respond";
          },
          [](const error::HandshakeFailed&) -> std::string {
            return "the controller did not complete the handshake";
          },
          [](const error::ProtocolMismatch& e) -> std::string {
            // `device` is set only when the controller's version is known. With device 3 and host
            // 4 the text is "the controller speaks protocol v3, this app speaks v4"; without a
            // device version, only the refused host version 4 can be named.
            if (e.device) {
              return fmt::format("the controller speaks protocol v{}, this app speaks v{}",
                                 *e.device, e.host);
            }
            return fmt::format("the controller refused protocol v{} as unsupported", e.host);
          },
          [](const error::Bluetooth& e) -> std::string {
            return fmt::format("bluetooth is unavailable: {}", e.text);
          },
          [](const error::Unsupported&) -> std::string {
            return "this transport is not supported on this platform";
          },
          [](const error::Io& e) -> std::string { return fmt::format("i/o error: {}", e.text); },
      },
      static_cast<const variant&>(*this));
}

// Plain wording for the person using the app. Only the port path is carried over from the error's
// data; the text inside `Bluetooth` and `Io` and the versions in `ProtocolMismatch` are left to
// `technical_text`.
std::string TransportError::user_message() const {
  return std::visit(
      Overloaded{
          [](const error::NotFound&) -> std::string { return "No Borvane controller was found."; },
          [](const error::PortBusy& e) -> std::string {
            return e.path + " is being used by another program.";
          },
          [](const error::PermissionDenied& e) -> std::string {
            return "This app is not allowed to open " + e.path + ".";
          },
          [](const error::Disconnected&) -> std::string {
            return "The connection to your Borvane controller was interrupted.";
          },
          [](const error::Timeout&) -> std::string {
            return "Your Borvane controller stopped responding.";
          },
          [](const error::HandshakeFailed&) -> std::string {
            return "The device did not identify itself as a Borvane controller.";
          },
          [](const error::ProtocolMismatch&) -> std::string {
            return "Your controller's firmware is a different version to this app.";
          },
          [](const error::Bluetooth&) -> std::string {
            return "Bluetooth is not available right now.";
          },
          [](const error::Unsupported&) -> std::string {
            return "This connection type is not available on this device.";
          },
          [](const error::Io&) -> std::string {
            return "Something went wrong talking to your controller.";
          },
      },
      static_cast<const variant&>(*this));
}

std::optional<std::string_view> TransportError::remedy() const {
  const auto& t = texts(kind());
  // An empty table text becomes `nullopt`, so a caller tests for presence and does not have to
  // know the table's convention.
  if (t.remedy.empty()) return std::nullopt;
  return t.remedy;
}

std::string_view TransportError::message_key() const { return texts(kind()).message_key; }

std::optional<std::string_view> TransportError::remedy_key() const {
  const auto& t = texts(kind());
  if (t.remedy_key.empty()) return std::nullopt;
  return t.remedy_key;
}

// Sorts kinds into those that may pass without a change of settings or software, and the rest.
// Anything not listed falls to `default` and counts as lasting, so a new kind is not transient
// until it is added here.
bool TransportError::is_transient() const {
  switch (kind()) {
    case TransportErrorKind::NotFound:
    case TransportErrorKind::Disconnected:
    case TransportErrorKind::Timeout:
    case TransportErrorKind::Io:
      return true;
    default:
      return false;
  }
}

std::string_view kind_name(TransportErrorKind kind) { return texts(kind).name; }

// Gives one line such as "PortBusy: port /dev/ttyUSB0 is already in use by another application".
// It adds no line break.
std::ostream& operator<<(std::ostream& out, const TransportError& error) {
  return out << kind_name(error.kind()) << ": " << error.technical_text();
}

}  // namespace bv::transport
