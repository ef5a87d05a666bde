#pragma once
// What the runtime asks of a link task (one connection to one controller).

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bv/core/device_config.hpp"
#include "bv/core/fan_output.hpp"

namespace bv::link {

namespace link_command {
struct SetFans {
  core::FanOutput fans;
};
struct RequestConfig {};
struct SetConfig {
  core::DeviceConfig config;
};
struct SelfTest {};
struct Reboot {};
struct StartOta {
  std::shared_ptr<const std::vector<std::uint8_t>> image;
  std::uint16_t chunk_size = 512;
};
struct ScanWifi {};
// Travels only over USB serial; the password is never logged.
struct SetWifi {
  std::string ssid;
  std::string password;
};
struct ForgetWifi {};
struct RefreshWifi {};
struct Close {};
}  // namespace link_command

using LinkCommand =
    std::variant<link_command::SetFans, link_command::RequestConfig, link_command::SetConfig,
                 link_command::SelfTest, link_command::Reboot, link_command::StartOta,
                 link_command::ScanWifi, link_command::SetWifi, link_command::ForgetWifi,
                 link_command::RefreshWifi, link_command::Close>;

}  // namespace bv::link
