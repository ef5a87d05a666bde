#pragma once
// The controller's Bluetooth LE identifiers and the fixed numbers of the Bluetooth LE transport,
// and the switch that turns Bluetooth LE off for the whole process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bv::transport::ble {

// The controller's GATT service (the scan filter and the discovery check) and its two
// characteristics: the host writes frames to one and receives the controller's frames as
// notifications of the other.
inline constexpr std::string_view kServiceUuid = "f2a80001-9c5b-4f2e-9b3a-1d7e6c8a4f10";
inline constexpr std::string_view kWriteCharacteristicUuid = "f2a80002-9c5b-4f2e-9b3a-1d7e6c8a4f10";
inline constexpr std::string_view kNotifyCharacteristicUuid =
    "f2a80003-9c5b-4f2e-9b3a-1d7e6c8a4f10";

// How long `connect` scans for the device before looking for it.
inline constexpr std::chrono::nanoseconds kConnectScan =
    std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);
// The largest piece written at once (a write without response).
inline constexpr std::size_t kMaxWrite = 20;
// The longest one piece's write may take, whatever is left of the send's time-out.
inline constexpr std::chrono::milliseconds kMaxWriteWait{5000};
// The wait of the one attempt a send makes when its time is already up (0 would be sd-bus's
// default of 25 s).
inline constexpr std::chrono::milliseconds kLastAttemptWait{250};
// Notification values buffered between the notification pump and `recv`.
inline constexpr std::size_t kNotificationQueueSize = 256;
// A device whose local name starts with this (byte for byte, case-sensitive) is listed even when
// it does not advertise the controller service.
inline constexpr std::string_view kNamePrefix = "Borvane";
inline constexpr std::string_view kUnknownDeviceLabel = "Unknown device";
// The Notify bit of the GATT characteristic properties.
inline constexpr std::uint8_t kPropertyNotify = 0x10;

inline constexpr std::string_view kDisableVariable = "BORVANE_DISABLE_BLE";

// Whether a value of BORVANE_DISABLE_BLE switches Bluetooth LE off: anything but unset, the empty
// text or exactly "0" does.
bool disables_ble(std::optional<std::string_view> value);
// Reads BORVANE_DISABLE_BLE now.
bool ble_disabled();

}  // namespace bv::transport::ble
