/*
 * Turns transport kinds and connection states into text, either the enumerator's own name or a
 * label worded for display. The single-value forms return views of string literals, so the result
 * stays valid without an owner.
 */
#include "bv/core/device.hpp"

namespace bv::core {

std::string_view text_form(TransportKind kind) {
  switch (kind) {
    case TransportKind::Serial: return "Serial";
    case TransportKind::Tcp: return "Tcp";
    case TransportKind::Ble: return "Ble";
    case TransportKind::Spp: return "Spp";
  }
  // Reached only by a value outside the listed enumerators; without a default label, compilers can
  // warn about a new enumerator left out above.
  return "Unknown";
}

std::string_view display_label(TransportKind kind) {
  switch (kind) {
    case TransportKind::Serial: return "USB";
    case TransportKind::Tcp: return "Wi-Fi";
    case TransportKind::Ble: return "Bluetooth LE";
    case TransportKind::Spp: return "Bluetooth";
  }
  return "Unknown";
}

// Two kinds give "[Serial, Tcp]"; an empty span gives "[]".
std::string text_form(std::span<const TransportKind> kinds) {
  std::string out = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(text_form(kinds[i]));
  }
  out.push_back(']');
  return out;
}

std::string_view text_form(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "Disconnected";
    case ConnectionState::Discovering: return "Discovering";
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Handshaking: return "Handshaking";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Reconnecting: return "Reconnecting";
    case ConnectionState::Failed: return "Failed";
  }
  return "Unknown";
}

}  // namespace bv::core
