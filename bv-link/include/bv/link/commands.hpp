#pragma once
// What the runtime asks of a link task (one connection to one controller).

#include <chrono>
#include <cstdint>
#include <future>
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
// The zero fan frame of an orderly stop, for a sender that waits until the controller can have
// it. `written` is fulfilled once the link's writer has written the frame; it is dropped
// unfulfilled when the frame will never be written (its write failed, a newer level replaced
// it, the queue closed or the link ended first), which releases the waiter just the same.
struct StopFans {
  std::shared_ptr<std::promise<void>> written;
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
    std::variant<link_command::SetFans, link_command::StopFans, link_command::RequestConfig,
                 link_command::SetConfig, link_command::SelfTest, link_command::Reboot,
                 link_command::StartOta, link_command::ScanWifi, link_command::SetWifi,
                 link_command::ForgetWifi, link_command::RefreshWifi, link_command::Close>;

// Waits for `limit` at most for the word on a `StopFans`, once (the word is taken); true when
// its frame was written.
inline bool written_within(std::future<void>& written, std::chrono::nanoseconds limit) {
  if (written.wait_for(limit) != std::future_status::ready) return false;
  try {
    written.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // dropped unfulfilled
  }
}

}  // namespace bv::link
