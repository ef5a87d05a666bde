#pragma once
// The application-level settings, persisted in the settings file beside the profiles. Every key
// may be missing when read and then takes its default, so an older file or a partial object
// reads without error; values are stored as given and clamped where they are used.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bv/core/device.hpp"
#include "bv/core/device_config.hpp"
#include "bv/core/fans.hpp"
#include "bv/firmware/channel.hpp"

namespace bv::daemon {

struct AppSettings {
  bool heartbeatEnabled = true;
  bool heartbeatNoticeSeen = false;
  core::FanLayout fanLayout = core::FanLayout::defaults();
  bool startWithOs = false;
  bool startMinimised = false;
  bool autoConnectController = true;
  bool autoDetectGame = true;
  bool minimiseToTray = true;
  bool advancedMode = false;
  bool reducedMotion = false;
  std::string language = "system";
  std::optional<std::string> lastDeviceAddress;
  std::optional<core::TransportKind> lastDeviceTransport;
  std::vector<std::string> enabledGames{"acc", "lmu", "iracing"};
  firmware::Channel updateChannel = firmware::Channel::Stable;
  firmware::Channel firmwareChannel = firmware::Channel::Stable;
  bool autoUpdate = true;
  float engineRateHz = 100.0F;  // used clamped to 20..500
  float uiRateHz = 25.0F;       // used clamped to 5..60
  std::string logLevel = "info";
  bool remoteEnabled = false;
  std::uint16_t remotePort = 3412;
  bool onboardingComplete = false;
  core::DeviceConfig deviceConfig;

  static AppSettings defaults() { return AppSettings{}; }

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

}  // namespace bv::daemon
