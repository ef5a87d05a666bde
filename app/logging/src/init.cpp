#include <cstdlib>
#include <utility>

#include "bv/app/logging/background_writer.hpp"
#include "bv/app/logging/log_files.hpp"
#include "bv/app/logging/logging.hpp"
#include "bv/core/log.hpp"
#include "bv/support/file.hpp"

namespace bv::app::logging {
namespace {

constexpr mode_t kPrivateFolder = 0700;

log::Filter filter_from_environment() {
  const char* directives = std::getenv("BORVANE_LOG");
  return log::Filter::parse(directives != nullptr ? directives : "");
}

void use_console(log::Filter filter) {
  log::set_filter(std::move(filter));
  log::set_sinks({log::console_sink(log::Console::Stdout)});
}

}  // namespace

LogGuard::LogGuard(std::unique_ptr<BackgroundWriter> writer) : writer_(std::move(writer)) {}
LogGuard::~LogGuard() {
  if (writer_) writer_->stop();
}
LogGuard::LogGuard(LogGuard&&) noexcept = default;
LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    if (writer_) writer_->stop();
    writer_ = std::move(other.writer_);
  }
  return *this;
}

std::optional<LogGuard> init(const std::filesystem::path& config_dir, std::string_view version,
                             const core::WallClock& clock) {
  const std::filesystem::path folder = config_dir / "logs";
  if (!support::make_folder(folder, kPrivateFolder)) {
    // Nowhere to keep files: the console, without a start record.
    use_console(filter_from_environment());
    return std::nullopt;
  }
  prune_old_logs(folder);
  // A folder that exists but takes no file (a read-only volume) is treated like a missing one,
  // so the records are seen rather than lost.
  auto files = DailyFiles::open(folder, clock.now_ms());
  if (!files) {
    use_console(filter_from_environment());
    return std::nullopt;
  }
  auto writer = BackgroundWriter::start(std::move(*files), clock);
  if (!writer) {
    use_console(filter_from_environment());
    return std::nullopt;
  }
  log::set_filter(filter_from_environment());
  log::set_sinks({(*writer)->sink()});
  log::info("bv_app::logging", "Borvane starting", {{"version", version}});
  return LogGuard(std::move(*writer));
}

}  // namespace bv::app::logging
