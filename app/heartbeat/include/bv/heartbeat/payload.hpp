/*
 * Defines the values that make up a report and the status, with their conversion to JSON.
 * make_payload combines the installation id, the application version and a HeartbeatDevice
 * snapshot into a HeartbeatPayload. HeartbeatStatus carries the same payload type, so the
 * interface can show the data in the form in which it is reported.
 */
#pragma once
// The body of a report and the status the interface shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bv/core/device.hpp"

namespace bv::heartbeat {

inline constexpr std::string_view kPlatform = "linux";

// What the heartbeat needs of the device manager's state.
struct HeartbeatDevice {
  // The defaults describe no controller at all: disconnected, with neither transport nor identity
  // known.
  core::ConnectionState connection = core::ConnectionState::Disconnected;
  std::optional<core::TransportKind> transport{};
  std::optional<core::DeviceIdentity> identity{};
};

struct HeartbeatController {
  std::string id;  // lower-case hex SHA-256 of "<installation id>:<device id>"
  std::string firmwareVersion;
  std::string hardwareVersion;
  std::uint8_t fanChannels = 2;  // 1..6
  core::TransportKind transport = core::TransportKind::Serial;

  friend bool operator==(const HeartbeatController&, const HeartbeatController&) = default;
};

struct HeartbeatPayload {
  std::uint32_t schemaVersion = 1;
  std::string installationId;
  std::string appVersion;
  std::string platform{kPlatform};
  std::vector<HeartbeatController> controllers;

  friend bool operator==(const HeartbeatPayload&, const HeartbeatPayload&) = default;
};

HeartbeatPayload make_payload(std::string_view installation_id, std::string_view app_version,
                              const HeartbeatDevice& device);
std::string to_json(const HeartbeatPayload& payload);

// The delivery texts.
enum class Delivery : std::uint8_t { LocalOnly, Waiting, Sent, Error, Removing, Disabled };
std::string_view delivery_text(Delivery delivery);

// lastSuccessMs stays empty until a report has succeeded, and payload until the loop has an
// identity to build one from.
struct HeartbeatStatus {
  bool enabled = true;
  Delivery delivery = Delivery::Waiting;
  std::optional<std::string> endpoint{};
  std::optional<std::int64_t> lastSuccessMs{};
  std::optional<HeartbeatPayload> payload{};
};
std::string to_json(const HeartbeatStatus& status);

}  // namespace bv::heartbeat
