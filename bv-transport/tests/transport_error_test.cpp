/*
 * Pins the wording, keys and classification of the transport errors as exact values. One
 * parameterised test takes rows of an error and its expected properties and compares them one by
 * one; separate tests fix the numbers behind the kinds and the way paths are put into the texts.
 * Comparison is exact, so a change to a wording or key in the error code needs the same change in
 * the table.
 */
#include "bv/transport/transport_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bv::transport {
namespace {

struct ErrorTexts {
  TransportError error;
  TransportErrorKind kind;
  // Carries the detail given to the error. For Io and Bluetooth that detail appears only here:
  // "Broken pipe" is in the technical text but not in the message for the user.
  std::string technical;
  std::string user;
  // Absent together with remedy_key. In the table this happens only for Unsupported, where the
  // user is given nothing to try.
  std::optional<std::string> remedy;
  std::string message_key;
  // Where present, it is the message key with ".fix" appended, as in "err.transport.io" and
  // "err.transport.io.fix".
  std::optional<std::string> remedy_key;
  // True in the rows for NotFound, Disconnected, Timeout and Io. The other rows, such as a busy
  // port or a refused permission, expect false.
  bool transient;
};

class TransportErrorTexts : public ::testing::TestWithParam<ErrorTexts> {};

// Uses EXPECT throughout, so one wrong text does not hide the other differences of the same row.
TEST_P(TransportErrorTexts, HasItsTextsAndKeys) {
  const auto& c = GetParam();
  EXPECT_EQ(c.error.kind(), c.kind);
  EXPECT_EQ(c.error.technical_text(), c.technical);
  EXPECT_EQ(c.error.user_message(), c.user);
  EXPECT_EQ(c.error.remedy(), c.remedy);
  EXPECT_EQ(c.error.message_key(), c.message_key);
  EXPECT_EQ(c.error.remedy_key(), c.remedy_key);
  EXPECT_EQ(c.error.is_transient(), c.transient);
}

// Neighbouring string literals are joined by the compiler, so the line breaks inside a text are
// not part of it and the blank before each break matters. ProtocolMismatch has two rows: its first
// number is the app's version, the second the controller's. Without the second, only the technical
// text changes, to "refused protocol v1 as unsupported"; the user's message, the remedy and the
// keys stay the same.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, TransportErrorTexts,
    ::testing::Values(
        ErrorTexts{error::NotFound{}, TransportErrorKind::NotFound, "no controller found",
                   "No Borvane controller was found.",
                   "Check that the USB cable is connected and that it is a data cable, not a "
                   "charge-only one.",
                   "err.transport.notFound", "err.transport.notFound.fix", true},
        ErrorTexts{error::PortBusy{"/dev/ttyUSB0"}, TransportErrorKind::PortBusy,
                   "port /dev/ttyUSB0 is already in use by another application",
                   "/dev/ttyUSB0 is being used by another program.",
                   "Close any Arduino IDE, serial monitor or other tool that might have the port "
                   "open, then try again.",
                   "err.transport.portBusy", "err.transport.portBusy.fix", false},
        ErrorTexts{error::PermissionDenied{"/dev/ttyACM0"}, TransportErrorKind::PermissionDenied,
                   "permission denied opening /dev/ttyACM0",
                   "This app is not allowed to open /dev/ttyACM0.",
                   "On macOS, allow the app when prompted. On Linux, add your user to the dialout "
                   "group and sign in again.",
                   "err.transport.permissionDenied", "err.transport.permissionDenied.fix", false},
        ErrorTexts{error::Disconnected{}, TransportErrorKind::Disconnected,
                   "the connection to the controller was interrupted",
                   "The connection to your Borvane controller was interrupted.",
                   "Reconnect the cable, then press Reconnect.", "err.transport.disconnected",
                   "err.transport.disconnected.fix", true},
        ErrorTexts{error::Timeout{}, TransportErrorKind::Timeout,
                   "timed out waiting for the controller to respond",
                   "Your Borvane controller stopped responding.",
                   "Unplug the controller, wait a moment and plug it back in. If it keeps "
                   "happening, check the power supply.",
                   "err.transport.timeout", "err.transport.timeout.fix", true},
        ErrorTexts{error::HandshakeFailed{}, TransportErrorKind::HandshakeFailed,
                   "the controller did not complete the handshake",
                   "The device did not identify itself as a Borvane controller.",
                   "Install the Borvane firmware from the Firmware page, then try again.",
                   "err.transport.handshakeFailed", "err.transport.handshakeFailed.fix", false},
        ErrorTexts{error::ProtocolMismatch{1, 2}, TransportErrorKind::ProtocolMismatch,
                   "the controller speaks protocol v2, this app speaks v1",
                   "Your controller's firmware is a different version to this app.",
                   "Update the firmware from the Firmware page.",
                   "err.transport.protocolMismatch", "err.transport.protocolMismatch.fix", false},
        ErrorTexts{error::ProtocolMismatch{1, std::nullopt}, TransportErrorKind::ProtocolMismatch,
                   "the controller refused protocol v1 as unsupported",
                   "Your controller's firmware is a different version to this app.",
                   "Update the firmware from the Firmware page.",
                   "err.transport.protocolMismatch", "err.transport.protocolMismatch.fix", false},
        ErrorTexts{error::Bluetooth{"adapter is powered off"}, TransportErrorKind::Bluetooth,
                   "bluetooth is unavailable: adapter is powered off",
                   "Bluetooth is not available right now.",
                   "Turn Bluetooth on and make sure this app is allowed to use it.",
                   "err.transport.bluetooth", "err.transport.bluetooth.fix", false},
        ErrorTexts{error::Unsupported{}, TransportErrorKind::Unsupported,
                   "this transport is not supported on this platform",
                   "This connection type is not available on this device.", std::nullopt,
                   "err.transport.unsupportedPlatform", std::nullopt, false},
        ErrorTexts{error::Io{"Broken pipe"}, TransportErrorKind::Io, "i/o error: Broken pipe",
                   "Something went wrong talking to your controller.",
                   "Try reconnecting. If it persists, open Diagnostics.", "err.transport.io",
                   "err.transport.io.fix", true}));

// Checks the first number, one in the middle and the highest used here. A kind inserted before Io
// would move Io from 9 to 10 and fail this test, so code relying on the numbers is not shifted
// unnoticed.
TEST(TransportError, KindsAreNumberedInDeclarationOrder) {
  EXPECT_EQ(static_cast<int>(TransportError{error::NotFound{}}.kind()), 0);
  EXPECT_EQ(static_cast<int>(TransportError{error::ProtocolMismatch{}}.kind()), 6);
  EXPECT_EQ(static_cast<int>(TransportError{error::Io{}}.kind()), 9);
  // The name is the enumerator's own spelling, unlike the message key, which begins with a small
  // letter.
  EXPECT_EQ(kind_name(TransportErrorKind::PermissionDenied), "PermissionDenied");
}

TEST(TransportError, PathsAreNamedExactlyAsGiven) {
  // A path with blanks and non-ASCII text is not altered or quoted.
  const std::string path = "/dev/serial/by-id/usb-Ünïcode Bridge-if00";
  // Both expectations join the same `path` string to the fixed text, so escaping, trimming or
  // re-encoding it would make the comparison fail. The path stands first in one text and last in
  // the other.
  EXPECT_EQ(TransportError{error::PortBusy{path}}.user_message(),
            path + " is being used by another program.");
  EXPECT_EQ(TransportError{error::PermissionDenied{path}}.technical_text(),
            "permission denied opening " + path);
}

}  // namespace
}  // namespace bv::transport
