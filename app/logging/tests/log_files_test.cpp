/*
 * Checks how log lines are spread over one file per UTC day, using the real file writer in a
 * temporary folder. The time passed with each line, not the system clock, decides the file, so the
 * tests cross midnight or let a retry fall due just by passing later times. They also cover what
 * happens when a file is full, too widely readable or cannot be opened. Contents are read back
 * after a flush or after the writer is destroyed, since a line may be buffered until then.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bv/app/logging/log_files.hpp"
#include "log_test_support.hpp"

namespace bv::app::logging {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(DayFileName, IsTheUtcDateOfTheTime) {
  struct Case {
    std::int64_t unix_ms;
    const char* name;
  };
  // Times before 1970 need rounding down: -1 ms is the last moment of 1969, while division that
  // truncates toward zero would put it on 1970-01-01. The others sit on either side of a midnight,
  // on a leap day and at the end of a century year.
  const Case cases[] = {
      {0, "borvane.log.1970-01-01"},
      {-1, "borvane.log.1969-12-31"},
      {kMarch7Midnight, "borvane.log.2025-03-07"},
      {kMarch8Midnight - 1, "borvane.log.2025-03-07"},
      {kMarch8Midnight, "borvane.log.2025-03-08"},
      {1'709'208'000'000, "borvane.log.2024-02-29"},
      {946'684'800'000 - 1, "borvane.log.1999-12-31"},
  };
  for (const Case& c : cases) EXPECT_EQ(day_file_name(c.unix_ms), c.name) << c.unix_ms;
}

TEST(DailyFiles, AppendsToTheDaysFileAndBeginsANewOneAtUtcMidnight) {
  TempFolder folder;
  write_file(folder.path() / "borvane.log.2025-03-07", "from an earlier start\n");
  // Opened on the 7th; the write stamped exactly midnight is what moves it on to the 8th, one
  // millisecond after the last line of the 7th.
  auto files = DailyFiles::open(folder.path(), kMarch8Midnight - 100);
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ((*files)->current_file(), folder.path() / "borvane.log.2025-03-07");

  (*files)->write(kMarch8Midnight - 1, "last of the 7th\n");
  (*files)->write(kMarch8Midnight, "first of the 8th\n");
  (*files)->write(kMarch8Midnight + 5, "second of the 8th\n");
  (*files)->flush();

  EXPECT_EQ((*files)->current_file(), folder.path() / "borvane.log.2025-03-08");
  EXPECT_EQ(read_file(folder.path() / "borvane.log.2025-03-07"), "from an earlier start\nlast of the 7th\n");
  EXPECT_EQ(read_file(folder.path() / "borvane.log.2025-03-08"), "first of the 8th\nsecond of the 8th\n");
  EXPECT_EQ(mode_of(folder.path() / "borvane.log.2025-03-08"), 0600u);
}

TEST(DailyFiles, ADaysFileStopsGrowingAtItsLimitAndSaysHowManyLinesWereLeftOut) {
  TempFolder folder;
  constexpr std::uint64_t kLimit = 4096;
  const fs::path seventh = folder.path() / "borvane.log.2025-03-07";
  // 1001 bytes from an earlier start, which count towards the limit. With 256 bytes kept back for
  // the note, lines may reach byte 3840, so 28 lines of 100 bytes fit (3801) and the 29th is left
  // out.
  write_file(seventh, std::string(1000, 'x') + "\n");
  {
    auto files = DailyFiles::open(folder.path(), kMarch7Noon, {kLimit, kLimit});
    ASSERT_TRUE(files.has_value()) << files.error();
    const std::string line = std::string(99, 'a') + "\n";
    for (int i = 0; i < 1000; ++i) (*files)->write(kMarch7Noon + i, line);
    (*files)->flush();
    const std::uintmax_t full = fs::file_size(seventh);
    EXPECT_LE(full, kLimit);
    // The file may stop a little short of the limit, as room is kept for the note and a line is
    // written whole or not at all.
    EXPECT_GT(full, kLimit - 512);
    // These are only counted. The count is padded to a fixed width and written over the old one,
    // so the size stays the same.
    for (int i = 0; i < 1000; ++i) (*files)->write(kMarch7Noon + 1000 + i, line);
    (*files)->flush();
    EXPECT_EQ(fs::file_size(seventh), full) << "no line once the file is full";
    // The next day's file takes lines again.
    (*files)->write(kMarch8Midnight, "first of the 8th\n");
  }
  const std::string text = read_file(seventh);
  EXPECT_LE(text.size(), kLimit);
  // The earlier start's line, the lines kept, the note.
  const auto kept = static_cast<std::size_t>(std::ranges::count(text, '\n')) - 2;
  // The search starts before the final newline and so finds the one that ends the line above the
  // note. With 28 lines kept, the note is stamped .028 and counts 1972.
  const std::string note = text.substr(text.rfind('\n', text.size() - 2) + 1);
  // Stamped with the time of the first line left out.
  EXPECT_EQ(note, left_out_note(fmt::format("2025-03-07T12:00:00.{:03}Z", kept), kLimit, 2000 - kept));
  EXPECT_EQ(read_file(folder.path() / "borvane.log.2025-03-08"), "first of the 8th\n");
}

TEST(DailyFiles, AFileFullFromAnEarlierStartTakesNoMoreLines) {
  TempFolder folder;
  const fs::path seventh = folder.path() / "borvane.log.2025-03-07";
  // Exactly 4096 bytes, so the file is full before the first write.
  write_file(seventh, std::string(4095, 'x') + "\n");
  {
    auto files = DailyFiles::open(folder.path(), kMarch7Noon, {4096, 4096});
    ASSERT_TRUE(files.has_value()) << files.error();
    (*files)->write(kMarch7Noon, "one more\n");
  }
  const std::string text = read_file(seventh);
  // Everything past the old content is the note alone: a file that is already full still gets it,
  // even though that takes the file over the limit.
  EXPECT_EQ(text.substr(4096), left_out_note("2025-03-07T12:00:00.000Z", 4096, 1));
}

TEST(DailyFiles, ADaysFileLeftOpenToOthersIsMadePrivateWhenOpened) {
  TempFolder folder;
  // Both the file opened at start and the one the next day's line opens.
  for (const char* name : {"borvane.log.2025-03-07", "borvane.log.2025-03-08"}) {
    write_file(folder.path() / name, "from an older install\n");
    ASSERT_EQ(::chmod((folder.path() / name).c_str(), 0644), 0);
  }
  auto files = DailyFiles::open(folder.path(), kMarch7Noon);
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ(mode_of(folder.path() / "borvane.log.2025-03-07"), 0600u);
  // The 8th's file keeps its mode until a line of that day opens it; opening the 7th's does not
  // touch its neighbours.
  EXPECT_EQ(mode_of(folder.path() / "borvane.log.2025-03-08"), 0644u);
  (*files)->write(kMarch8Midnight, "first of the 8th\n");
  (*files)->flush();
  EXPECT_EQ(mode_of(folder.path() / "borvane.log.2025-03-08"), 0600u);
  EXPECT_EQ(read_file(folder.path() / "borvane.log.2025-03-08"), "from an older install\nfirst of the 8th\n");
}

TEST(DailyFiles, KeepsWritingTheOpenFileUntilTheNextDaysFileCanBeOpened) {
  TempFolder folder;
  auto files = DailyFiles::open(folder.path(), kMarch8Midnight - 100);
  ASSERT_TRUE(files.has_value()) << files.error();
  // Something that is not a file stands where the 8th's file belongs.
  fs::create_directory(folder.path() / "borvane.log.2025-03-08");

  (*files)->write(kMarch8Midnight, "kept in the 7th\n");
  fs::remove(folder.path() / "borvane.log.2025-03-08");
  (*files)->write(kMarch8Midnight + 5'000, "still the 7th: not retried yet\n");
  (*files)->write(kMarch8Midnight + 10'000, "in the 8th\n");
  (*files)->flush();

  EXPECT_EQ(read_file(folder.path() / "borvane.log.2025-03-07"),
            "kept in the 7th\nstill the 7th: not retried yet\n");
  EXPECT_EQ(read_file(folder.path() / "borvane.log.2025-03-08"), "in the 8th\n");
}

TEST(DailyFiles, OpeningFailsWithThePathWhenTheFolderTakesNoFile) {
  TempFolder folder;
  // Opening does not create a missing folder; it fails, and the error must name the file that
  // could not be opened.
  auto files = DailyFiles::open(folder.path() / "absent", kMarch7Noon);
  ASSERT_FALSE(files.has_value());
  EXPECT_NE(files.error().find("borvane.log.2025-03-07"), std::string::npos) << files.error();
}

}  // namespace
}  // namespace bv::app::logging
