#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bv/app/logging/log_files.hpp"
#include "log_test_support.hpp"

namespace bv::app::logging {
namespace {

using namespace testing;

constexpr std::time_t kBase = 1'700'000'000;

// Names that count as log files; the dated ones rise in date with the index, so where the
// tests give them falling times, pruning by name would pick other files than pruning by time.
std::vector<std::string> log_names(int count) {
  std::vector<std::string> names = {"borvane.log", "borvane.log.old"};
  for (std::int64_t day = 0; static_cast<int>(names.size()) < count; ++day) {
    names.push_back(day_file_name(kMarch7Midnight + day * 86'400'000));
  }
  return names;
}

// Entries that never count, even older than every log file.
const std::vector<std::string> kUnrelated = {"app.log", "xborvane.log", "Borvane.log.1", "borvane.lo",
                                             "borvane-log.2025-03-07"};

TEST(PruneOldLogs, KeepsTheFourteenMostRecentlyModifiedOfTwenty) {
  TempFolder folder;
  const auto names = log_names(20);
  ASSERT_EQ(names.size(), 20u);
  // Times: names[0] newest ... names[19] oldest, so the bare "borvane.log" and ".old" stay.
  for (std::size_t i = 0; i < names.size(); ++i) {
    write_file(folder.path() / names[i]);
    set_mtime(folder.path() / names[i], kBase - static_cast<std::time_t>(i) * 60);
  }
  for (const std::string& name : kUnrelated) {
    write_file(folder.path() / name);
    set_mtime(folder.path() / name, kBase - 100'000);
  }

  prune_old_logs(folder.path());

  std::vector<std::string> expected(names.begin(), names.begin() + 14);
  expected.insert(expected.end(), kUnrelated.begin(), kUnrelated.end());
  std::ranges::sort(expected);
  EXPECT_EQ(names_in(folder.path()), expected);
}

TEST(PruneOldLogs, TheBareNameIsPrunedLikeTheDatedOnes) {
  TempFolder folder;
  const auto names = log_names(15);
  // The bare "borvane.log" is the oldest this time.
  for (std::size_t i = 0; i < names.size(); ++i) {
    write_file(folder.path() / names[i]);
    set_mtime(folder.path() / names[i], kBase + static_cast<std::time_t>(i));
  }
  prune_old_logs(folder.path());
  EXPECT_FALSE(fs::exists(folder.path() / "borvane.log"));
  EXPECT_EQ(names_in(folder.path()).size(), 14u);
}

TEST(PruneOldLogs, FourteenLogFilesAndUnrelatedOnesAreLeftAlone) {
  TempFolder folder;
  const auto names = log_names(14);
  for (std::size_t i = 0; i < names.size(); ++i) {
    write_file(folder.path() / names[i]);
    set_mtime(folder.path() / names[i], kBase + static_cast<std::time_t>(i));
  }
  for (const std::string& name : kUnrelated) write_file(folder.path() / name);
  const auto before = names_in(folder.path());
  prune_old_logs(folder.path());
  EXPECT_EQ(names_in(folder.path()), before);
}

TEST(PruneOldLogs, NanosecondsOrderFilesOfTheSameSecond) {
  TempFolder folder;
  const auto names = log_names(16);
  // All in one second; the two with the smallest nanoseconds are the oldest.
  for (std::size_t i = 0; i < names.size(); ++i) {
    write_file(folder.path() / names[i]);
    set_mtime(folder.path() / names[i], kBase, 999'000'000 - static_cast<long>(i) * 1'000'000);
  }
  prune_old_logs(folder.path());
  EXPECT_TRUE(fs::exists(folder.path() / names[13]));
  EXPECT_FALSE(fs::exists(folder.path() / names[14]));
  EXPECT_FALSE(fs::exists(folder.path() / names[15]));
  EXPECT_EQ(names_in(folder.path()).size(), 14u);
}

TEST(PruneOldLogs, AnUndeletableEntryIsSkippedAndALinkIsRemovedWithoutItsTarget) {
  TempFolder folder;
  const auto names = log_names(14);
  for (std::size_t i = 0; i < names.size(); ++i) {
    write_file(folder.path() / names[i]);
    set_mtime(folder.path() / names[i], kBase + 10 + static_cast<std::time_t>(i));
  }
  // The oldest entry is a folder, which is never deleted; the next oldest is a link to a file
  // outside the log folder: the link goes, the file it points at stays.
  fs::create_directory(folder.path() / "borvane.log.d");
  write_file(folder.path() / "borvane.log.d" / "inside");
  set_mtime(folder.path() / "borvane.log.d", kBase);
  TempFolder outside;
  write_file(outside.path() / "precious");
  fs::create_symlink(outside.path() / "precious", folder.path() / "borvane.log.link");
  set_mtime(folder.path() / "borvane.log.link", kBase + 1);

  prune_old_logs(folder.path());

  EXPECT_TRUE(fs::exists(folder.path() / "borvane.log.d" / "inside"));
  EXPECT_FALSE(fs::is_symlink(folder.path() / "borvane.log.link"));
  EXPECT_TRUE(fs::exists(outside.path() / "precious"));
  for (const std::string& name : names) EXPECT_TRUE(fs::exists(folder.path() / name)) << name;
}

TEST(PruneOldLogs, AMissingFolderIsNoError) {
  TempFolder folder;
  prune_old_logs(folder.path() / "absent");
  EXPECT_FALSE(fs::exists(folder.path() / "absent"));
}

}  // namespace
}  // namespace bv::app::logging
