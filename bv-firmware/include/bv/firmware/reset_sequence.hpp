#pragma once
// Putting an ESP32 board into its ROM bootloader, and back into the firmware, by the serial
// port's DTR and RTS lines. On the usual USB-to-UART boards DTR drives IO0 (through a transistor
// pair, inverted) and RTS drives EN; Espressif's built-in USB-JTAG-serial bridge decodes the same
// two lines itself and needs its own order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bv/firmware/serial_link.hpp"

namespace bv::firmware {

struct UsbIdentity {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  bool operator==(const UsbIdentity&) const = default;
};

// Espressif's USB-JTAG-serial bridge (ESP32-C3, -S3, -C6, -H2 boards without a UART chip).
bool is_usb_jtag_serial(const UsbIdentity& identity);

using Sleep = std::function<void(std::chrono::milliseconds)>;

enum class ResetKind { Classic, UsbJtagSerial };

ResetKind reset_kind_for(const UsbIdentity& identity);

// How long the classic reset holds IO0 low after releasing EN. The short hold suits most boards;
// a board with a large capacitor on EN (and the first ESP32 revision) starts too late for it
// and needs the long one, so attempts alternate between them, the short one first.
inline constexpr std::chrono::milliseconds kShortIo0Hold{50};
inline constexpr std::chrono::milliseconds kLongIo0Hold{550};
std::chrono::milliseconds io0_hold_for_attempt(int attempt);

// Resets the chip with IO0 held low, so it starts its serial bootloader; the classic bridge
// holds IO0 low for `io0_hold` after releasing EN.
LinkResult<void> reset_into_bootloader(SerialLink& link, ResetKind kind, const Sleep& sleep,
                                       std::chrono::milliseconds io0_hold);
// Pulses EN so the chip starts the firmware in flash.
LinkResult<void> hard_reset(SerialLink& link, ResetKind kind, const Sleep& sleep);

}  // namespace bv::firmware
