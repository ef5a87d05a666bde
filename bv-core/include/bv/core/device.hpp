#pragma once
// How the system talks about a controller and its connection: how it is reached, what a search
// found, what it says about itself, the phase of the connection and the health of a running link.
// The controller's status, configuration and Wi-Fi records live beside this header
// (device_status.hpp, device_config.hpp, device_wifi.hpp), its fan levels in fan_output.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bv::core {

// How a controller is reached. `Spp` exists in the data model only: nothing discovers it and
// opening it is refused.
enum class TransportKind : std::uint8_t { Serial = 0, Tcp = 1, Ble = 2, Spp = 3 };

// "Serial", "Tcp", "Ble", "Spp": the form log records show.
std::string_view text_form(TransportKind kind);
// "USB", "Wi-Fi", "Bluetooth LE", "Bluetooth": the form the diagnostics report shows.
std::string_view display_label(TransportKind kind);
// "[Serial, Ble]" ("[]" for none).
std::string text_form(std::span<const TransportKind> kinds);

// The product name the link reports for every controller it identifies.
inline constexpr std::string_view kControllerProduct = "Borvane Controller";

// What a controller says about itself. Every member is optional; the empty identity stands for a
// device of which nothing is known. The capability members come first (also in JSON).
struct DeviceIdentity {
  std::optional<bool> otaSupported;
  std::optional<std::uint8_t> fanChannels;
  std::optional<std::string> deviceId;
  std::optional<std::string> firmwareVersion;
  std::optional<std::string> hardwareVersion;
  std::optional<std::uint16_t> protocolVersion;
  std::optional<std::string> product;
  std::optional<std::string> chip;

  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// One controller found by a search. `address` is what the transport of `transport` opens.
struct DiscoveredDevice {
  std::string address;
  TransportKind transport = TransportKind::Serial;
  std::string label;
  bool likelyBorvane = false;
  DeviceIdentity identity;            // always present, empty when nothing is known
  std::optional<std::int16_t> rssi;  // dBm, Bluetooth LE only

  friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

// The phase of the controller connection. The host never enters `Discovering`; it is part of the
// format and every reader accepts it.
enum class ConnectionState : std::uint8_t {
  Disconnected = 0,
  Discovering = 1,
  Connecting = 2,
  Handshaking = 3,
  Connected = 4,
  Reconnecting = 5,
  Failed = 6,
};

// "Disconnected", "Discovering", ...: the form the diagnostics report and logs show.
std::string_view text_form(ConnectionState state);

// The health of a running link; the default value is the empty one (counters and rates 0,
// optional members absent).
struct LinkStats {
  std::uint64_t packetsSent = 0;      // frames written
  std::uint64_t packetsReceived = 0;  // non-empty reads
  std::uint64_t packetsDropped = 0;
  std::uint64_t crcErrors = 0;      // the frame decoder's checksum failures
  std::uint64_t framingErrors = 0;  // the frame decoder's resynchronisations
  std::optional<float> latencyMs;   // smoothed heartbeat round trip
  float txRateHz = 0.0F;
  float rxRateHz = 0.0F;
  std::optional<std::uint64_t> lastPacketAgeMs;
  std::optional<std::int16_t> rssi;  // dBm, Bluetooth LE only

  friend bool operator==(const LinkStats&, const LinkStats&) = default;
};

}  // namespace bv::core
