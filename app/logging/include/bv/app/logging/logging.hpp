#pragma once
// The application's logging, set up once at start-up:
//
//   auto log_guard = bv::app::logging::init(config_dir, "0.6.0");
//
// Records of every library (`bv::log`) then go, filtered by BORVANE_LOG ("info" when unset or
// unparsable), to the UTC day files "borvane.log.YYYY-MM-DD" in `<config_dir>/logs` through the
// background writer. When that folder (or today's file) cannot be made, they go to standard
// output instead and `init` returns nothing.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "bv/core/clock.hpp"

namespace bv::app::logging {

class BackgroundWriter;

// While held, the writer thread runs; dropping it writes out what is still queued and stops the
// thread (start-up drops it last, after the Daemon). Later records are dropped.
class LogGuard {
 public:
  explicit LogGuard(std::unique_ptr<BackgroundWriter> writer);
  ~LogGuard();
  LogGuard(LogGuard&&) noexcept;
  LogGuard& operator=(LogGuard&&) noexcept;

  BackgroundWriter& writer() { return *writer_; }

 private:
  std::unique_ptr<BackgroundWriter> writer_;
};

// Creates the log folder (private to the user, with missing parents), prunes it to the 14 most
// recently modified log files, opens today's file behind the background writer, installs the
// filter and the file layer as the process's logging and writes "Borvane starting" with
// `version`. `clock` tells the day and stamps the records; it must outlive the guard. Called
// once, before other threads log.
std::optional<LogGuard> init(const std::filesystem::path& config_dir, std::string_view version,
                             const core::WallClock& clock = core::system_wall_clock());

}  // namespace bv::app::logging
