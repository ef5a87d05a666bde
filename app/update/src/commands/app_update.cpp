/*
 * Turns updater results into command results and drives the background update loop. A check, a
 * manual install and an automatic pass each obtain an updater and query the feed themselves, so no
 * offer is carried from one to another. Both install paths keep the same order: firmware permit,
 * installed layout, fans to zero, settling time, download, restart. The manual path returns its
 * failures to the caller, while the automatic one logs or drops them and emits notices only once
 * the layout check has passed.
 */
#include "bv/update/app_update.hpp"

#include "bv/core/log.hpp"

namespace bv::update {
namespace {

constexpr std::string_view kLog = "bv_app::update";

std::unexpected<UpdateCommandError> fail(std::string message, std::optional<std::string> remedy = std::nullopt,
                                         std::optional<std::string> detail = std::nullopt) {
  return std::unexpected(UpdateCommandError{std::move(message), std::move(remedy), std::move(detail)});
}

}  // namespace

std::expected<AppUpdateStatus, UpdateCommandError> check_app_update(const ObtainUpdater& obtain) {
  auto updater = obtain();
  if (!updater) return fail("Update checking is not set up in this build.", std::nullopt, updater.error());
  const std::string current = updater->config().current_version;
  auto offered = updater->check();
  // An unreachable server is a status here, not a command failure; the cause goes to the log
  // alone.
  if (!offered) {
    log::info(kLog, "update check failed", {{"error", offered.error()}});
    return AppUpdateStatus{UpdateUnavailable{"Borvane could not reach the update server."}};
  }
  // The outer layer of the result tells failure from success, the inner one whether a newer
  // release exists.
  if (!*offered) return AppUpdateStatus{UpToDate{current}};
  const AvailableUpdate& update = **offered;
  return AppUpdateStatus{UpdateAvailable{
      .current = current,
      .version = update.version,
      .notes = update.notes,
      .date = update.date ? std::optional<std::string>(date_text(*update.date)) : std::nullopt,
  }};
}

std::expected<void, UpdateCommandError> install_app_update(const ObtainUpdater& obtain, UpdateHost& host,
                                                           core::Sleeper& sleeper, std::stop_token stop) {
  auto updater = obtain();
  if (!updater) return fail("Updates are not available in this build.", std::nullopt, updater.error());
  auto offered = updater->check(stop);
  if (!offered) {
    return fail("Borvane could not reach the update server.", "Check your internet connection and try again.",
                offered.error());
  }
  if (!*offered) return fail("There is no update to install.");
  // A restart in the middle of a flash would leave the controller without firmware.
  const auto permit = host.try_hold_firmware_permit();
  // The permit is a local, so it stays held through the download and the restart call and is
  // released on every return.
  if (!permit) return fail("A firmware update is already running.");
  // Refused before the wind is touched: a copy run from a build folder has nothing to switch.
  if (auto layout = updater->installed_layout(); !layout) {
    return fail("This copy of Borvane is not installed in its own folder, so it cannot update itself.",
                "Download the latest version from the website.", layout.error());
  }

  // No later return turns the wind back on, so a check that can refuse the installation belongs
  // above this line.
  host.disable_wind();
  host.zero_fans();
  if (!sleeper.sleep_for(kFansOffSettle, stop)) {
    return fail("The update could not be installed.", "Try again, or download the latest version from the website.",
                "the application is closing");
  }

  // The callback gets piece lengths, not a running count, so they are summed here: pieces of 1000
  // and 500 out of 4000 emit 1000, then 1500. An unannounced length is sent as total 0.
  std::uint64_t written = 0;
  auto restart = updater->download_and_install(**offered, [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
    written += piece;
    host.emit_progress(download_progress_json(written, total.value_or(0)));
  }, stop);
  if (!restart) {
    return fail("The update could not be installed.", "Try again, or download the latest version from the website.",
                restart.error());
  }
  host.restart(*restart);
  return {};
}

namespace autoupdate {

// The result only picks the delay before the next pass. It is true solely when a release is
// offered but no permit was obtained; failures give false and so wait the long delay.
bool tick(const ObtainUpdater& obtain, UpdateHost& host, core::Sleeper& sleeper, const Settings& settings,
          std::stop_token stop) {
  if (!host.auto_update_enabled()) return false;
  auto updater = obtain();
  if (!updater) return false;
  auto offered = updater->check(stop);
  if (!offered) {
    log::debug(kLog, "background update check failed", {{"error", offered.error()}});
    return false;
  }
  if (!*offered) return false;
  const AvailableUpdate& update = **offered;

  std::shared_ptr<void> permit;
  // The permit is not even tried while a restart is unsafe, so a null permit below covers both
  // reasons to wait.
  if (host.safe_to_restart()) permit = host.try_hold_firmware_permit();
  if (!permit) {
    log::info(kLog, "update ready; waiting for the session to end", {{"version", update.version}});
    return true;
  }
  // Nothing to switch in a copy run from a build folder: no notice every six hours.
  if (auto layout = updater->installed_layout(); !layout) {
    log::info(kLog, "update not installed automatically", {{"version", update.version}, {"reason", layout.error()}});
    return false;
  }

  log::info(kLog, "installing update automatically", {{"version", update.version}});
  host.emit_notice(installing_notice_json(update.version));
  host.zero_fans();
  // The application closing is no failure to tell the user about.
  if (!sleeper.sleep_for(kFansOffSettle, stop)) return false;
  auto restart = updater->download_and_install(update, {}, stop);
  // A stop makes the download fail too, so it is tested first to keep closing the application from
  // raising the failure notice.
  if (!restart && stop.stop_requested()) return false;
  if (!restart) {
    log::warn(kLog, "automatic update failed", {{"error", restart.error()}});
    host.emit_notice(failed_notice_json(settings.website_host));
    return false;
  }
  host.restart(*restart);
  return false;
}

void run(const ObtainUpdater& obtain, UpdateHost& host, core::Sleeper& sleeper, const Settings& settings,
         std::stop_token stop) {
  if (!sleeper.sleep_for(kFirstPassDelay, stop)) return;
  for (;;) {
    const bool waiting = tick(obtain, host, sleeper, settings, stop);
    // The delay starts when the pass ends. A false return from the sleep means the stop was
    // requested, which is the only way out of the loop.
    if (!sleeper.sleep_for(waiting ? kWaitingDelay : kIdleDelay, stop)) return;
  }
}

std::jthread spawn(ObtainUpdater obtain, std::shared_ptr<UpdateHost> host, Settings settings) {
  // The closure owns all three values because `run` takes them by reference; they must outlive the
  // loop.
  return std::jthread([obtain = std::move(obtain), host = std::move(host),
                       settings = std::move(settings)](std::stop_token stop) {
    run(obtain, *host, core::system_sleeper(), settings, stop);
  });
}

}  // namespace autoupdate

}  // namespace bv::update
