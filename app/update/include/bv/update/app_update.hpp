#pragma once
// The application-update commands and the automatic update task, as library functions over a
// small host interface (the Daemon, the device manager and the shell's events and restart behind
// it), so that the command layer only wires them up.
//
//   check_app_update(obtain)                → AppUpdateStatus or a command failure
//   install_app_update(obtain, host, sleep) → a command failure, or the restart was requested
//   autoupdate::tick(obtain, host, sleep)   → one pass; true while waiting for a safe moment
//   autoupdate::run / spawn                 → 45 s, then a pass every 6 h (120 s while waiting)

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "bv/core/sleeper.hpp"
#include "bv/update/updater.hpp"

namespace bv::update {

// "obtain the updater": made fresh for every use, so a pass always reads the configuration anew.
using ObtainUpdater = std::function<std::expected<Updater, std::string>()>;

// What the update paths need of the running application.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // `autoUpdate` of the current application settings.
  virtual bool auto_update_enabled() const = 0;
  // No race being driven and the fans idle (the Daemon's rule).
  virtual bool safe_to_restart() const = 0;
  // Holds the firmware-operation permit for as long as the returned token lives; null when a
  // firmware operation (a USB flash or an over-the-air update) runs. Tried, never waited for.
  virtual std::shared_ptr<void> try_hold_firmware_permit() = 0;
  // The control mode disabled (with the Daemon's own rules, such as forwarding).
  virtual void disable_wind() = 0;
  // All six fan outputs 0 to the controller.
  virtual void zero_fans() = 0;
  // Events to every window; a failed emit is ignored.
  virtual void emit_progress(const std::string& json) = 0;
  virtual void emit_notice(const std::string& json) = 0;
  // Runs the shutdown sequence, releases the single-instance lock and starts `request`.
  virtual void restart(const RestartRequest& request) = 0;
};

// ---- AppUpdateStatus: {"state": …, "detail": {…}} ----
struct UpToDate {
  std::string current;
};
struct UpdateAvailable {
  std::string current{};
  std::string version{};
  std::optional<std::string> notes{};
  std::optional<std::string> date{};  // the date text form
};
struct UpdateUnavailable {
  std::string reason;
};
using AppUpdateStatus = std::variant<UpToDate, UpdateAvailable, UpdateUnavailable>;

std::string to_json(const AppUpdateStatus& status);

// A command failure: the user sentence, an optional remedy and the cause's text.
struct UpdateCommandError {
  std::string message;
  std::optional<std::string> remedy;
  std::optional<std::string> detail;
  friend bool operator==(const UpdateCommandError&, const UpdateCommandError&) = default;
};

inline constexpr std::chrono::milliseconds kFansOffSettle{200};

std::expected<AppUpdateStatus, UpdateCommandError> check_app_update(const ObtainUpdater& obtain);

// Returns only on failure; on success `host.restart` was called and the value is empty.
std::expected<void, UpdateCommandError> install_app_update(const ObtainUpdater& obtain, UpdateHost& host,
                                                           core::Sleeper& sleeper, std::stop_token stop = {});

// The download progress event: {"detail":{"total":N,"written":N},"phase":"downloading"}.
std::string download_progress_json(std::uint64_t written, std::uint64_t total);

namespace autoupdate {

inline constexpr std::chrono::milliseconds kFirstPassDelay{std::chrono::seconds(45)};
inline constexpr std::chrono::milliseconds kIdleDelay{std::chrono::hours(6)};
inline constexpr std::chrono::milliseconds kWaitingDelay{std::chrono::seconds(120)};

struct Settings {
  // The product website's host name, named in the notice after a failed automatic installation.
  std::string website_host;
};

std::string installing_notice_json(std::string_view version);
std::string failed_notice_json(std::string_view website_host);

// One pass; true when an update waits for a safe moment.
bool tick(const ObtainUpdater& obtain, UpdateHost& host, core::Sleeper& sleeper, const Settings& settings,
          std::stop_token stop = {});

// The task: the first pass after 45 s, then one after 120 s while waiting, 6 h otherwise; ends
// only at the stop.
void run(const ObtainUpdater& obtain, UpdateHost& host, core::Sleeper& sleeper, const Settings& settings,
         std::stop_token stop);

// Starts `run` on a thread of its own holding the host for its whole life; stopping and joining
// the returned thread ends it.
std::jthread spawn(ObtainUpdater obtain, std::shared_ptr<UpdateHost> host, Settings settings);

}  // namespace autoupdate

}  // namespace bv::update
