/*
 * Checks init from the configuration folder and clock it is given through to the text in the day's
 * file or on the console. The file tests share one order: init returns a guard, records go through
 * the global log functions, the guard is reset so that the queue is written out, and then the file
 * is read. When no log file can be opened init returns no guard, and the console tests catch
 * standard output on a pseudo-terminal instead. The fake clock fixes the timestamps and the file's
 * date, so whole lines can be compared.
 */
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bv/app/logging/log_files.hpp"
#include "bv/app/logging/logging.hpp"
#include "bv/core/clock.hpp"
#include "bv/core/log.hpp"
#include "bv/support/fd.hpp"
#include "bv/testkit/pty.hpp"
#include "log_test_support.hpp"

namespace bv::app::logging {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The console is coloured only on a terminal that says it takes colour; spdlog reads TERM once,
// at its first coloured sink, so it is set before any test runs.
[[maybe_unused]] const int kColourTerminal = ::setenv("TERM", "xterm-256color", 1);

// Gives each test its own configuration folder and a clock standing at noon on 7 March 2025, and
// unsets BORVANE_LOG so that a filter set in the surrounding shell cannot change which records
// appear.
class LoggingInit : public ::testing::Test {
 protected:
  // Sinks are shared by the whole process, so one left behind by a test would take the records of
  // the next.
  void TearDown() override { log::set_sinks({}); }
  fs::path logs() const { return config_.path() / "logs"; }
  // Reads as empty when the file does not exist, so a missing file shows up as a wrong line count.
  std::string today() const { return read_file(logs() / "borvane.log.2025-03-07"); }

  TempFolder config_;
  core::FakeWallClock clock_{kMarch7Noon};
  ScopedEnv filter_{"BORVANE_LOG", std::nullopt};
};

TEST_F(LoggingInit, StartsWithBorvaneStartingAndNamesTheLoggingThreads) {
  auto guard = init(config_.path(), "0.6.0", clock_);
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(mode_of(logs()), 0700u);
  // Moves time on between the start record and the warning, so the stamps 12:00:00.000 and
  // 12:00:01.250 show that each record carries its own time.
  clock_.advance_ms(1'250);
  std::thread engine([] {
    ::pthread_setname_np(::pthread_self(), "bv-engine");
    log::warn("bv_daemon::engine", "tick late", {{"late_ms", 3}});
  });
  // The thread may be gone before its line is written, so its name has to be taken when the record
  // is logged.
  engine.join();
  guard.reset();

  const auto lines = lines_of(today());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format("2025-03-07T12:00:00.000Z info {} bv_app::logging: Borvane starting version=0.6.0",
                                  log::thread_name()));
  EXPECT_EQ(lines[1], "2025-03-07T12:00:01.250Z warn bv-engine bv_daemon::engine: tick late late_ms=3");
  EXPECT_EQ(today().find('\x1b'), std::string::npos);
}

TEST_F(LoggingInit, CreatesTheConfigurationFolderWithItsLogsFolder) {
  // Three levels are missing above logs, so init has to create the parents too.
  const fs::path config = config_.path() / "home" / ".config" / "borvane";
  auto guard = init(config, "0.6.0", clock_);
  ASSERT_TRUE(guard.has_value());
  guard.reset();
  EXPECT_EQ(mode_of(config / "logs"), 0700u);
  EXPECT_EQ(names_in(config / "logs"), std::vector<std::string>{"borvane.log.2025-03-07"});
}

TEST_F(LoggingInit, ANewUtcDayBeginsANewFile) {
  // 100 ms before midnight, so the start record and the first message still belong to the 7th.
  clock_.set_ms(kMarch8Midnight - 100);
  auto guard = init(config_.path(), "0.6.0", clock_);
  ASSERT_TRUE(guard.has_value());
  log::info("bv_test", "before midnight");
  // The first message may still be queued when the clock moves, so the choice of file has to
  // follow the record's own time.
  clock_.set_ms(kMarch8Midnight);
  log::info("bv_test", "after midnight");
  guard.reset();

  const auto first = lines_of(today());
  const auto second = lines_of(read_file(logs() / "borvane.log.2025-03-08"));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[1].ends_with("bv_test: before midnight")) << first[1];
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], fmt::format("2025-03-08T00:00:00.000Z info {} bv_test: after midnight", log::thread_name()));
}

TEST_F(LoggingInit, PrunesBeforeTodaysFileOpensAndASecondStartAppendsToIt) {
  fs::create_directories(logs());
  for (int i = 0; i < 20; ++i) {
    const fs::path file = logs() / day_file_name(kMarch7Noon - (i + 1) * 86'400'000LL);
    write_file(file);
    // Ages run against the dates: 6 March (i = 0) gets the oldest time and 15 February (i = 19)
    // the newest, so pruning by name would keep the wrong files.
    set_mtime(file, 1'700'000'000 + i);
  }
  write_file(logs() / "notes.txt");

  auto guard = init(config_.path(), "0.6.0", clock_);
  ASSERT_TRUE(guard.has_value());
  guard.reset();
  // 14 kept, today's added, the unrelated file untouched.
  EXPECT_EQ(names_in(logs()).size(), 16u);
  EXPECT_TRUE(fs::exists(logs() / "notes.txt"));
  EXPECT_FALSE(fs::exists(logs() / day_file_name(kMarch7Noon - 86'400'000LL)));  // the oldest
  EXPECT_TRUE(fs::exists(logs() / day_file_name(kMarch7Noon - 20 * 86'400'000LL)));  // the newest

  clock_.advance_ms(60'000);
  // This start finds 15 log files and prunes one, which leaves 14 and notes.txt.
  guard = init(config_.path(), "0.6.1", clock_);
  ASSERT_TRUE(guard.has_value());
  guard.reset();
  // Today's file, the most recently modified, is among the 14 and keeps both starts.
  EXPECT_EQ(names_in(logs()).size(), 15u);
  const auto lines = lines_of(today());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("Borvane starting version=0.6.0")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("Borvane starting version=0.6.1")) << lines[1];
}

TEST_F(LoggingInit, TheFilterComesFromBorvaneLog) {
  struct Case {
    const char* directives;
    bool debug_shown;
  };
  // In the third case the malformed directive voids the whole string, its valid debug part
  // included, and the info default applies.
  for (const Case c : {Case{"debug", true}, Case{"warn,bv_test=debug", true}, Case{"debug,=nonsense", false}}) {
    SCOPED_TRACE(c.directives);
    // Each case needs its own folder: starts on the same day append to one file, so lines of an
    // earlier case would be found again.
    TempFolder config;
    ScopedEnv env("BORVANE_LOG", c.directives);
    auto guard = init(config.path(), "0.6.0", clock_);
    ASSERT_TRUE(guard.has_value());
    log::debug("bv_test", "detail");
    log::info("bv_test", "news");
    log::trace("bv_test", "noise");
    guard.reset();
    const std::string text = read_file(config.path() / "logs" / "borvane.log.2025-03-07");
    EXPECT_EQ(text.find("bv_test: detail") != std::string::npos, c.debug_shown) << text;
    EXPECT_EQ(text.find("bv_test: noise"), std::string::npos) << text;
    // The start record is info: shown unless the default level was raised above it.
    EXPECT_EQ(text.find("Borvane starting") != std::string::npos, std::string(c.directives) != "warn,bv_test=debug")
        << text;
  }
}

// Standard output goes to `fd` while alive.
class StdoutTo {
 public:
  // Flushes before switching, so text already buffered goes to the old output and not to `fd`.
  explicit StdoutTo(int fd) : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
  }
  // Flushes while standard output is still `fd`, then puts the saved output back; the other order
  // would send the last text to the wrong place.
  ~StdoutTo() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int saved_;
};

// What init's console fallback prints on a terminal: logs three records and reads them back.
std::string console_output(const fs::path& config, const core::WallClock& clock, bool& guard_returned) {
  auto pty = testkit::PtyPair::open();
  if (!pty) {
    ADD_FAILURE() << pty.error();
    return {};
  }
  // O_NOCTTY keeps this from becoming the test's controlling terminal. It stays open until the
  // function returns, because on Linux reading the other side fails once the terminal is open
  // nowhere.
  bv::support::UniqueFd terminal(::open(pty->slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal) {
    ADD_FAILURE() << "cannot open " << pty->slave_path();
    return {};
  }
  {
    // Standard output must be the terminal before init sets up the console. The guard is declared
    // later, so it is destroyed before the old output comes back.
    StdoutTo redirect(terminal.get());
    auto guard = init(config, "0.6.0", clock);
    guard_returned = guard.has_value();
    log::info("bv_daemon", "console record", {{"port", "/dev/ttyUSB0"}});
    log::debug("bv_daemon", "filtered out");
    log::error("bv_daemon", "console end");
  }
  std::string out;
  std::uint8_t buffer[4096];
  // The last record marks the end. The search covers all the text so far, since the marker may
  // arrive split over two reads; a read that fails or brings nothing ends the loop with what there
  // is.
  while (out.find("console end") == std::string::npos) {
    auto got = pty->read(buffer, 5s);
    if (!got || got->count == 0) break;
    out.append(reinterpret_cast<const char*>(buffer), got->count);
  }
  return out;
}

TEST_F(LoggingInit, WithoutALogFolderRecordsGoToTheConsoleWithoutAStartRecord) {
  // The configuration folder lies below a plain file, so no folder can be made there.
  write_file(config_.path() / "file");
  const fs::path config = config_.path() / "file" / "borvane";
  ScopedEnv no_color("NO_COLOR", "1");
  // Starts as true, so that console_output returning early, before it calls init, also fails the
  // check below.
  bool guard_returned = true;
  const std::string out = console_output(config, clock_, guard_returned);

  EXPECT_FALSE(guard_returned);
  EXPECT_FALSE(fs::exists(config));
  // The terminal turns the newline into "\r\n" on its way out.
  EXPECT_NE(out.find(" info bv_daemon: console record port=/dev/ttyUSB0\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" error bv_daemon: console end"), std::string::npos) << out;
  EXPECT_EQ(out.find("filtered out"), std::string::npos) << out;
  EXPECT_EQ(out.find("Borvane starting"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  // No thread name on the console: the level is followed by the target.
  EXPECT_EQ(out.find(log::thread_name() + " bv_daemon"), std::string::npos) << out;
}

TEST_F(LoggingInit, TheConsoleIsColouredUnlessNoColorIsSetNonEmpty) {
  write_file(config_.path() / "file");
  const fs::path config = config_.path() / "file" / "borvane";
  for (const char* value : {"", "1"}) {
    SCOPED_TRACE(std::string("NO_COLOR=") + value);
    ScopedEnv no_color("NO_COLOR", value);
    bool guard_returned = true;
    const std::string out = console_output(config, clock_, guard_returned);
    EXPECT_NE(out.find("console record"), std::string::npos) << out;
    // Only a non-empty NO_COLOR turns colour off: "" must give escape sequences and "1" must give
    // none.
    EXPECT_EQ(out.find("\x1b[") != std::string::npos, *value == '\0') << out;
  }
}

TEST_F(LoggingInit, ALogFolderThatTakesNoFileFallsBackToTheConsole) {
  // Here the logs folder exists, but a folder stands where the day's file belongs, so it is
  // opening the file that fails.
  fs::create_directories(logs() / "borvane.log.2025-03-07");
  ScopedEnv no_color("NO_COLOR", "1");
  bool guard_returned = true;
  const std::string out = console_output(config_.path(), clock_, guard_returned);
  EXPECT_FALSE(guard_returned);
  EXPECT_NE(out.find("console record"), std::string::npos) << out;
}

TEST_F(LoggingInit, DroppingTheGuardWritesOutWhatIsQueued) {
  auto guard = init(config_.path(), "0.6.0", clock_);
  ASSERT_TRUE(guard.has_value());
  for (int n = 0; n < 5'000; ++n) log::info("bv_test", "burst", {{"n", n}});
  guard.reset();
  const auto lines = lines_of(today());
  // The start record and the 5,000 of the burst; the last line being n=4999 shows that the end of
  // the queue was not cut off.
  ASSERT_EQ(lines.size(), 5'001u);
  EXPECT_TRUE(lines.back().ends_with("bv_test: burst n=4999")) << lines.back();
  // Records after the guard are dropped, not written to a closed file.
  log::info("bv_test", "after the guard");
  EXPECT_EQ(lines_of(today()).size(), 5'001u);
}

}  // namespace
}  // namespace bv::app::logging
