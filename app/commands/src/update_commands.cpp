// The application's own updates: checking the feed and installing a newer release. The
// self-updater's calls block (the check within its 30 s bound, the download within its own, or
// until the application closes), so both run on the blocking pool.

#include "bv/app/commands/update_host.hpp"

#include "bv/app/commands/firmware_permit.hpp"
#include "bv/app/shell/event_emitter.hpp"
#include "bv/core/fan_output.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/transport/async/blocking.hpp"
#include "bv/update/app_update.hpp"
#include "bv/update/build_config.hpp"
#include "call.hpp"

namespace bv::app::commands {
namespace {

// Joins the self-updater to the running application. DaemonUpdateHost answers the updater's
// questions and carries out its requests through the daemon and the platform's callbacks, while
// updater_source() decides where the updater comes from. Each command packs what it needs into a
// function, hands that to run_blocking() and awaits the reply.
constexpr std::string_view kLogTarget = "bv_app::update";

// Shares ownership of the daemon and the platform, so both outlive an installation still using
// this host. The restart and emit callbacks may be unset and are tested before use; the platform
// pointer itself must not be null.
class DaemonUpdateHost final : public update::UpdateHost {
 public:
  DaemonUpdateHost(std::shared_ptr<daemon::Daemon> daemon, std::shared_ptr<const Platform> platform)
      : daemon_(std::move(daemon)), platform_(std::move(platform)) {}

  bool auto_update_enabled() const override { return daemon_->app_settings().autoUpdate; }
  bool safe_to_restart() const override { return daemon_->safe_to_restart(); }

  std::shared_ptr<void> try_hold_firmware_permit() override {
    // The permit is taken before the wireless update is looked for, so no operation that needs the
    // permit can begin between the two steps.
    auto held = FIRMWARE_OPERATION.try_acquire();
    // A wireless update runs on the controller after its permit went back: no restart either.
    if (!held || daemon_->devices().ota_running()) return nullptr;
    // The caller holds the permit for as long as it keeps this pointer. Although typed as void, it
    // still destroys the Held object when the last copy goes.
    return std::make_shared<FirmwarePermit::Held>(std::move(*held));
  }

  void disable_wind() override { daemon_->set_control_mode(daemon::control::Disabled{}); }
  void zero_fans() override { daemon_->devices().send_fans(core::FanOutput{}); }

  void emit_progress(const std::string& json) override { emit(shell::kProgressEvent, json); }
  void emit_notice(const std::string& json) override { emit(shell::kNoticeEvent, json); }

  void restart(const update::RestartRequest& request) override {
    // Without a restart callback nothing is restarted: the program path is only logged.
    if (platform_->restart) {
      log::info(kLogTarget, "restarting into the new version", {{"program", request.executable.string()}});
      platform_->restart(request);
      return;
    }
    log::info(kLogTarget, "the new version runs from the next start", {{"program", request.executable.string()}});
  }

 private:
  void emit(std::string_view event, const std::string& json) const {
    if (!platform_->emit) return;
    // A standard exception from the emitter is logged and dropped, so a lost progress event or
    // notice does not abort the installation.
    try {
      platform_->emit(event, json);
    } catch (const std::exception& error) {
      log::debug(kLogTarget, "an event could not be emitted", {{"error", error.what()}});
    }
  }

  std::shared_ptr<daemon::Daemon> daemon_;
  std::shared_ptr<const Platform> platform_;
};

}  // namespace

update::ObtainUpdater updater_source(std::shared_ptr<const Platform> platform) {
  if (platform && platform->obtain_updater) {
    // The function keeps its own share of the platform, since it is called later, on another
    // thread. Nothing is obtained until then.
    return [platform] { return platform->obtain_updater(); };
  }
  return [] { return update::Updater::obtain(update::build_updater_config(std::string(kAppVersion))); };
}

std::shared_ptr<update::UpdateHost> update_host(std::shared_ptr<daemon::Daemon> daemon,
                                                std::shared_ptr<const Platform> platform) {
  return std::make_shared<DaemonUpdateHost>(std::move(daemon), std::move(platform));
}

namespace detail {
namespace {

// Carries remedy and detail over unchanged, so the caller gets the updater's own advice.
Reply command_failure(const update::UpdateCommandError& error) {
  CommandError out = CommandError::make(error.message);
  out.remedy = error.remedy;
  out.detail = error.detail;
  return fail(out);
}

// For a failure of the blocking run itself, answered as a plain text rejection rather than as an
// error object.
Reply blocking_failed(std::string_view command, const std::string& what) {
  return Reply::rejection("the command `" + std::string(command) + "` failed: " + what);
}

asio::awaitable<Reply> check_app_update(AsyncCall call) {
  // The check waits on the network: on the blocking pool, never on the commands' own threads.
  auto work = [obtain = updater_source(call.platform)] {
    auto status = update::check_app_update(obtain);
    return status ? Reply::ok(update::to_json(*status)) : command_failure(status.error());
  };
  auto reply = co_await transport::run_blocking(std::move(work));
  // Two layers of failure: an error here means the work gave no reply at all, while a failed check
  // is already a finished reply inside. `call` is held by value, so its arguments are still valid
  // after the wait.
  if (!reply) co_return blocking_failed(call.args.command(), reply.error());
  co_return std::move(*reply);
}

asio::awaitable<Reply> install_app_update(AsyncCall call) {
  // Everything is taken from `call` before the work leaves for the pool, and the host is shared
  // with it. `closing` goes along so that the installation can learn that the application is
  // ending.
  auto work = [obtain = updater_source(call.platform), host = update_host(call.state->shared_daemon(), call.platform),
               closing = call.state->closing()] {
    auto installed = update::install_app_update(obtain, *host, core::system_sleeper(), closing);
    // Installed and the restart asked for: the reply may never arrive.
    return installed ? ok_null() : command_failure(installed.error());
  };
  auto reply = co_await transport::run_blocking(std::move(work));
  if (!reply) co_return blocking_failed(call.args.command(), reply.error());
  co_return std::move(*reply);
}

}  // namespace

// The empty second place is the synchronous handler; these commands have only an asynchronous one.
std::vector<Row> update_rows() {
  return {
      {"check_app_update", nullptr, check_app_update},
      {"install_app_update", nullptr, install_app_update},
  };
}

}  // namespace detail
}  // namespace bv::app::commands
