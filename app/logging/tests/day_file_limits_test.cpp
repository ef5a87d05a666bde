// The day's file near its limits, on the real file writer with small limits: bulk lines stop
// first and leave the rest to the lines that matter, the note of lines left out is in the file
// from the first one on (a crash cannot lose it), a start on a full day says so once, and a group
// that lost a line loses the rest.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bv/app/logging/background_writer.hpp"
#include "bv/app/logging/log_files.hpp"
#include "bv/core/clock.hpp"
#include "bv/core/log.hpp"
#include "log_test_support.hpp"

namespace bv::app::logging {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr LineClass kBulk{.bulk = true, .group = 0};
constexpr LineClass kVital{.bulk = false, .group = 0};

// A line of exactly 100 bytes.
std::string line_of_100(const std::string& head) {
  std::string line = head;
  line.resize(99, '.');
  return line + "\n";
}

std::string times(int n, const std::string& text) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

TEST(DayFileLimits, BulkLinesStopAtTheBulkLimitAndTheOthersUseTheRestUpToTheLimit) {
  TempFolder folder;
  const fs::path seventh = folder.path() / "borvane.log.2025-03-07";
  auto files = DailyFiles::open(folder.path(), kMarch7Noon, {.total = 8192, .bulk = 4096});
  ASSERT_TRUE(files.has_value()) << files.error();
  const std::string refusal = line_of_100("refused a blocked peer");
  const std::string warning = line_of_100("controller error");

  // 40 bulk lines fill 4000 of the 4096 bytes; the 41st is the first left out.
  for (int i = 0; i < 100; ++i) (*files)->write(kMarch7Noon + i, refusal, kBulk);
  const std::string bulk_note = left_out_note("2025-03-07T12:00:00.040Z", 4096, 60);
  // Warnings fill the reserve up to the room kept for the last note (8192 - 256 bytes).
  const int warnings_kept = static_cast<int>((8192 - 256 - 4000 - bulk_note.size()) / 100);
  for (int i = 0; i < 100; ++i) (*files)->write(kMarch7Noon + 1000 + i, warning, kVital);
  // Once the file is full, the bulk lines are counted in its last note.
  for (int i = 0; i < 10; ++i) (*files)->write(kMarch7Noon + 2000 + i, refusal, kBulk);
  (*files)->flush();

  const std::string expected = times(40, refusal) + bulk_note + times(warnings_kept, warning) +
                               left_out_note(fmt::format("2025-03-07T12:00:01.{:03}Z", warnings_kept), 8192,
                                             100 - warnings_kept + 10);
  EXPECT_EQ(read_file(seventh), expected);
  EXPECT_LE(fs::file_size(seventh), 8192u);
}

// A crash leaves the file as it is while the program still runs: what it shows then is what the
// next start finds.
TEST(DayFileLimits, TheNoteIsInTheFileFromTheFirstLineLeftOutAndItsCountKeepsUpWhileTheFileIsOpen) {
  TempFolder folder;
  const fs::path seventh = folder.path() / "borvane.log.2025-03-07";
  core::FakeWallClock clock(kMarch7Noon);
  auto files = DailyFiles::open(folder.path(), kMarch7Noon, {.total = 8192, .bulk = 1024});
  ASSERT_TRUE(files.has_value()) << files.error();
  auto writer = BackgroundWriter::start(std::move(*files), clock);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  log::ScopedFilter filter("info");
  const std::vector<log::SinkPtr> previous = log::sinks();
  log::set_sinks({(*writer)->sink()});

  const auto refuse = [](int n) {
    const log::BulkRecords bulk;
    for (int i = 0; i < n; ++i) log::warn("bv_daemon::remote", "refused a blocked peer", {{"peer", "127.0.0.2:40000"}});
  };
  refuse(100);
  ASSERT_TRUE((*writer)->flush(30s));
  const std::string first = read_file(seventh);
  const auto refusals = static_cast<std::uint64_t>(std::ranges::count_if(lines_of(first), [](const std::string& l) {
    return l.ends_with("refused a blocked peer peer=127.0.0.2:40000");
  }));
  ASSERT_GT(refusals, 0u);
  ASSERT_LT(refusals, 100u);
  const std::string note = left_out_note("2025-03-07T12:00:00.000Z", 1024, 100 - refusals);
  ASSERT_TRUE(first.ends_with(note)) << first;
  const std::string kept = first.substr(0, first.size() - note.size());

  // More of them, and an error that matters: the count is written over the old one, and the
  // error is kept after it.
  refuse(50);
  log::error("bv_daemon::devices", "controller error: timed out waiting for the controller to respond");
  ASSERT_TRUE((*writer)->flush(30s));
  const std::string second = read_file(seventh);
  const std::string noted = kept + left_out_note("2025-03-07T12:00:00.000Z", 1024, 150 - refusals);
  ASSERT_TRUE(second.starts_with(noted)) << second;
  const auto after = lines_of(second.substr(noted.size()));
  ASSERT_EQ(after.size(), 1u) << second;
  EXPECT_TRUE(after[0].ends_with(" bv_daemon::devices: controller error: timed out waiting for the controller to respond"))
      << after[0];
  EXPECT_NE(after[0].find(" error "), std::string::npos) << after[0];

  log::set_sinks(previous);
}

TEST(DayFileLimits, AStartOnAFullDaySaysSoOnceAndEachLaterStartOnceMore) {
  TempFolder folder;
  const fs::path seventh = folder.path() / "borvane.log.2025-03-07";
  const std::string full = times(40, line_of_100("an earlier start")) + std::string(95, 'x') + "\n";
  ASSERT_EQ(full.size(), 4096u);
  write_file(seventh, full);
  std::string expected = full;
  for (const std::int64_t start : {kMarch7Noon, kMarch7Noon + 60'000}) {
    auto files = DailyFiles::open(folder.path(), start, {.total = 4096, .bulk = 2048});
    ASSERT_TRUE(files.has_value()) << files.error();
    (*files)->write(start, "Borvane starting version=0.6.0\n", kVital);
    for (int i = 0; i < 5; ++i) (*files)->write(start + 1 + i, "refused a blocked peer\n", kBulk);
    (*files)->write(start + 10, "remote client paired client=phone\n", kVital);
    (*files)->flush();
    expected += left_out_note(start == kMarch7Noon ? "2025-03-07T12:00:00.000Z" : "2025-03-07T12:01:00.000Z", 4096, 7);
    EXPECT_EQ(read_file(seventh), expected) << "while the file is open";
  }
  EXPECT_EQ(read_file(seventh), expected);
}

TEST(DayFileLimits, ALineLeftOutTakesTheRestOfItsGroupWithIt) {
  struct Case {
    const char* name;
    std::uint64_t filled;  // bytes in the file before
    bool cause_is_bulk;
    bool cause_kept;
  };
  constexpr DayFileLimits kLimits{.total = 4096, .bulk = 2048};
  const Case cases[] = {
      // Room for 500 bytes: the 600-byte cause does not fit, its short follower would, also after
      // the note.
      {"at the limit", 4096 - 256 - 500, false, false},
      {"at the bulk limit", 2048 - 500, true, false},
      {"with room for both", 100, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path seventh = folder.path() / "borvane.log.2025-03-07";
    const std::string before(c.filled - 1, 'x');
    write_file(seventh, before + "\n");
    auto files = DailyFiles::open(folder.path(), kMarch7Noon, kLimits);
    ASSERT_TRUE(files.has_value()) << files.error();
    const std::string cause = std::string(599, 'e') + "\n";
    const std::string follower = "controller link lost; retrying\n";
    const std::string bystander = "remote client paired\n";
    (*files)->write(kMarch7Noon, cause, {.bulk = c.cause_is_bulk, .group = 41});
    (*files)->write(kMarch7Noon + 1, follower, {.bulk = false, .group = 41});
    (*files)->write(kMarch7Noon + 2, bystander, {.bulk = false, .group = 42});
    (*files)->flush();
    const std::string text = read_file(seventh).substr(c.filled);
    if (c.cause_kept) {
      EXPECT_EQ(text, cause + follower + bystander);
    } else {
      EXPECT_EQ(text, left_out_note("2025-03-07T12:00:00.000Z", c.cause_is_bulk ? 2048 : 4096, 2) + bystander);
    }
  }
}

}  // namespace
}  // namespace bv::app::logging
