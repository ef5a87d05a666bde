/*
 * Reads an environment variable as the switch that turns Bluetooth off: unset, empty or "0" leaves
 * it on, and any other value, even "false", disables it.
 */
#include "bv/transport/ble_constants.hpp"

#include <cstdlib>
#include <string>

namespace bv::transport::ble {

bool disables_ble(std::optional<std::string_view> value) {
  return value && !value->empty() && *value != "0";
}

bool ble_disabled() {
  const char* value = std::getenv(std::string(kDisableVariable).c_str());
  if (value == nullptr) return false;
  return disables_ble(std::string_view(value));
}

}  // namespace bv::transport::ble
