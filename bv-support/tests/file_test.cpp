#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bv/support/file.hpp"

namespace bv::support {
namespace {
namespace fs = std::filesystem;

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bv-support-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string read(const fs::path& p) {
    std::ostringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root_;
};

TEST_F(Folder, ReadsARegularFileWithinItsBound) {
  write(root_ / "a.json", "12345");
  EXPECT_EQ(read_file(root_ / "a.json", 5).value(), "12345");
  auto large = read_file(root_ / "a.json", 4);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().kind, ReadFailure::Kind::TooLarge);
}

TEST_F(Folder, RefusesWhatIsNotARegularFileWithoutOpeningIt) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);  // opening it for reading would block
  fs::create_directory(root_ / "folder");
  write(root_ / "file", "x");
  struct Case {
    fs::path path;
    ReadFailure::Kind kind;
  };
  for (const Case& c : {Case{root_ / "pipe", ReadFailure::Kind::NotRegular},
                        Case{root_ / "folder", ReadFailure::Kind::NotRegular},
                        Case{"/dev/zero", ReadFailure::Kind::NotRegular},
                        Case{root_ / "missing", ReadFailure::Kind::Missing},
                        Case{root_ / "file" / "below", ReadFailure::Kind::Missing}}) {
    auto r = read_file(c.path, 1024);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path << ": " << r.error().text;
  }
}

TEST_F(Folder, ReplaceWritesTheWantedModeAndLeavesNoSibling) {
  write(root_ / "s.json", "old");
  ::chmod((root_ / "s.json").c_str(), 0644);
  ASSERT_TRUE(replace_file(root_ / "s.json", "new", {.mode = 0600}));
  EXPECT_EQ(read(root_ / "s.json"), "new");
  EXPECT_EQ(mode_of(root_ / "s.json"), 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"s.json"});

  // Without a fixed mode the replaced file keeps its permissions; a new one gets the default.
  write(root_ / "plugin.json", "old");
  ::chmod((root_ / "plugin.json").c_str(), 0640);
  ASSERT_TRUE(replace_file(root_ / "plugin.json", "new"));
  EXPECT_EQ(mode_of(root_ / "plugin.json"), 0640u);
  ASSERT_TRUE(replace_file(root_ / "fresh.json", "x"));
  EXPECT_EQ(mode_of(root_ / "fresh.json"), 0644u);
}

TEST_F(Folder, ReplaceOfASymbolicLinkWritesItsTargetAndKeepsTheLink) {
  fs::create_directory(root_ / "dotfiles");
  write(root_ / "dotfiles" / "borvane.json", "old");
  fs::create_symlink("dotfiles/borvane.json", root_ / "borvane.json");
  ASSERT_TRUE(replace_file(root_ / "borvane.json", "new", {.mode = 0600}));
  EXPECT_TRUE(fs::is_symlink(root_ / "borvane.json"));
  EXPECT_EQ(read(root_ / "dotfiles" / "borvane.json"), "new");
  // A dangling link gets its target created.
  fs::create_symlink("dotfiles/later.json", root_ / "later.json");
  ASSERT_TRUE(replace_file(root_ / "later.json", "made"));
  EXPECT_TRUE(fs::is_symlink(root_ / "later.json"));
  EXPECT_EQ(read(root_ / "dotfiles" / "later.json"), "made");
}

TEST_F(Folder, LeftoverTemporaryFilesAreNeverWrittenThrough) {
  fs::create_directory(root_ / "outside");
  write(root_ / "outside" / "victim", "keep");
  fs::create_symlink(root_ / "outside" / "victim", root_ / "s.json.tmp");
  write(root_ / "s.json.old.tmp", "leftover");
  ::chmod((root_ / "s.json.old.tmp").c_str(), 0666);
  ASSERT_TRUE(replace_file(root_ / "s.json", "new", {.mode = 0600}));
  EXPECT_EQ(read(root_ / "outside" / "victim"), "keep");
  EXPECT_EQ(read(root_ / "s.json"), "new");
  EXPECT_EQ(mode_of(root_ / "s.json"), 0600u);
}

TEST_F(Folder, AFailedReplaceLeavesTheTargetAndNoSibling) {
  write(root_ / "s.json", "old");
  auto r = replace_file_with(root_ / "s.json",
                             [](int) -> std::expected<void, std::string> { return std::unexpected("full"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "full");
  EXPECT_EQ(read(root_ / "s.json"), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"s.json"});
  EXPECT_FALSE(replace_file(root_ / "missing-folder" / "s.json", "x"));
}

TEST_F(Folder, WhatRunsBeforeTheRenameSeesTheNewContentWrittenAndItsFailureLeavesTheTarget) {
  write(root_ / "s.json", "old");
  std::vector<std::string> seen;  // the folder as the step before the rename finds it
  const auto look = [&]() -> std::expected<void, std::string> {
    for (const auto& name : names()) {
      if (name != "s.json") seen.push_back(read(root_ / name));
    }
    EXPECT_EQ(read(root_ / "s.json"), "old");
    return {};
  };
  ASSERT_TRUE(replace_file(root_ / "s.json", "new", {.before_rename = look}));
  EXPECT_EQ(seen, std::vector<std::string>{"new"});
  EXPECT_EQ(read(root_ / "s.json"), "new");

  auto refused = replace_file(root_ / "s.json", "newer", {.before_rename = []() -> std::expected<void, std::string> {
                                return std::unexpected("not now");
                              }});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not now");
  EXPECT_EQ(read(root_ / "s.json"), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"s.json"});
}

TEST_F(Folder, OnlyTheSiblingsAReplaceCutShortLeftAreRemoved) {
  fs::create_directory(root_ / "outside");
  write(root_ / "outside" / "victim", "keep");
  fs::create_directory(root_ / "dotfiles");
  fs::create_symlink("dotfiles/s.json", root_ / "s.json");
  write(root_ / "dotfiles" / "s.json", "settings");
  const std::vector<std::string> left_alone{
      "other.json.0123456789ab.tmp",  // another file's
      "s.json.0123456789AB.tmp",      // not a name a replace makes
      "s.json.0123456789a.tmp",
      "s.json.0123456789abc.tmp",
      "s.json.tmp",
      "s.json.0123456789ab.tmp.old",
      "s.json",
  };
  for (const auto& name : left_alone) {
    if (name != "s.json") write(root_ / "dotfiles" / name, "x");
  }
  write(root_ / "dotfiles" / "s.json.0123456789ab.tmp", "cut short");
  write(root_ / "dotfiles" / "s.json.fedcba987654.tmp", "cut short");
  fs::create_symlink(root_ / "outside" / "victim", root_ / "dotfiles" / "s.json.aaaaaaaaaaaa.tmp");
  fs::create_directory(root_ / "dotfiles" / "s.json.bbbbbbbbbbbb.tmp");
  // Beside the link too, where no replace of it writes.
  write(root_ / "s.json.0123456789ab.tmp", "not the target's");

  remove_stale_siblings(root_ / "s.json");
  std::vector<std::string> expected = left_alone;
  expected.push_back("s.json.aaaaaaaaaaaa.tmp");  // a link is not a sibling a replace made
  expected.push_back("s.json.bbbbbbbbbbbb.tmp");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(root_ / "dotfiles")) found.push_back(e.path().filename().string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  EXPECT_EQ(read(root_ / "outside" / "victim"), "keep");
  EXPECT_TRUE(fs::exists(root_ / "s.json.0123456789ab.tmp"));
  remove_stale_siblings(root_ / "missing-folder" / "s.json");  // nothing to do, nothing fails
}

TEST_F(Folder, AKeptCopyIsASecondNameOfTheFileOrACopyOfItsContentAndNeverReplacesAFile) {
  write(root_ / "s.json", "damaged");
  ASSERT_TRUE(keep_copy(root_ / "s.json", root_ / "s.json.kept", std::nullopt));
  EXPECT_TRUE(fs::equivalent(root_ / "s.json", root_ / "s.json.kept"));
  // A replace of the file leaves the kept one as it was.
  ASSERT_TRUE(replace_file(root_ / "s.json", "repaired"));
  EXPECT_EQ(read(root_ / "s.json.kept"), "damaged");

  auto taken = keep_copy(root_ / "s.json", root_ / "s.json.kept", "repaired");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().name_taken);
  EXPECT_EQ(read(root_ / "s.json.kept"), "damaged");

  // Where no link can be made (a file of another file system), the content is written instead;
  // without it nothing is kept.
  const fs::path elsewhere = "/proc/self/status";
  auto unlinked = keep_copy(elsewhere, root_ / "status.kept", std::nullopt);
  ASSERT_FALSE(unlinked);
  EXPECT_FALSE(unlinked.error().name_taken);
  EXPECT_FALSE(fs::exists(root_ / "status.kept"));
  ASSERT_TRUE(keep_copy(elsewhere, root_ / "status.kept", "as read"));
  EXPECT_EQ(read(root_ / "status.kept"), "as read");
  EXPECT_EQ(mode_of(root_ / "status.kept"), 0600u);
  EXPECT_FALSE(fs::equivalent(elsewhere, root_ / "status.kept"));
}

TEST_F(Folder, CopiesAFileOverAnother) {
  write(root_ / "source.dll", std::string(200000, 'x'));
  write(root_ / "target.dll", "old");
  ASSERT_TRUE(replace_file_with_copy(root_ / "target.dll", root_ / "source.dll"));
  EXPECT_EQ(read(root_ / "target.dll"), std::string(200000, 'x'));
  EXPECT_FALSE(replace_file_with_copy(root_ / "target.dll", root_ / "missing.dll"));
  EXPECT_EQ(read(root_ / "target.dll").size(), 200000u);
}

TEST_F(Folder, MakeFolderCreatesPrivateFoldersAndTightensAnExistingOne) {
  const fs::path made = root_ / "a" / "b";
  ASSERT_TRUE(make_folder(made, 0700));
  EXPECT_EQ(mode_of(made), 0700u);
  ::chmod(made.c_str(), 0755);
  ASSERT_TRUE(make_folder(made, 0700));
  EXPECT_EQ(mode_of(made), 0700u);
  write(root_ / "plain", "x");
  EXPECT_FALSE(make_folder(root_ / "plain" / "below", 0700));
}

TEST_F(Folder, TighteningAFolderOnlyEverRemovesBits) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  // A folder the user made read-only (or closed) stays so: only the group's and others' bits go.
  for (const Case c : {Case{0755, 0700}, Case{0555, 0500}, Case{0750, 0700}, Case{0500, 0500}, Case{0300, 0300},
                       Case{02775, 0700}}) {
    SCOPED_TRACE(c.before);
    const fs::path folder = root_ / "config";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
    ASSERT_TRUE(make_folder(folder, 0700));
    EXPECT_EQ(mode_of(folder), c.after);
    ::chmod(folder.c_str(), 0700);
    fs::remove(folder);
  }
}

TEST_F(Folder, AReadThatKeepsOnlyTheOwnersBitsNeverAddsOne) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  for (const Case c : {Case{0644, 0600}, Case{0666, 0600}, Case{0640, 0600}, Case{0600, 0600}, Case{0400, 0400}}) {
    SCOPED_TRACE(c.before);
    write(root_ / "secret.json", "token");
    ASSERT_EQ(::chmod((root_ / "secret.json").c_str(), c.before), 0);
    EXPECT_EQ(read_file(root_ / "secret.json", 64, {.keep_only = 0600}).value(), "token");
    EXPECT_EQ(mode_of(root_ / "secret.json"), c.after);
  }
  // Without the option a read changes nothing.
  ::chmod((root_ / "secret.json").c_str(), 0644);
  ASSERT_TRUE(read_file(root_ / "secret.json", 64));
  EXPECT_EQ(mode_of(root_ / "secret.json"), 0644u);
}

TEST_F(Folder, ReplacingALinkAsTheFoldersEntryNeverWritesThroughIt) {
  fs::create_directory(root_ / "outside");
  write(root_ / "outside" / "other.dll", "keep");
  ::chmod((root_ / "outside" / "other.dll").c_str(), 0600);
  fs::create_directory(root_ / "Plugins");
  struct Case {
    const char* name;
    fs::path points_to;
  };
  for (const Case& c : {Case{"to a file outside", root_ / "outside" / "other.dll"},
                        Case{"dangling", root_ / "outside" / "missing.dll"}}) {
    SCOPED_TRACE(c.name);
    const fs::path entry = root_ / "Plugins" / "plugin.dll";
    fs::remove(entry);
    fs::create_symlink(c.points_to, entry);
    ASSERT_TRUE(replace_file(entry, "new", {.at_link = AtLink::ReplaceLink}));
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(read(entry), "new");
    EXPECT_EQ(mode_of(entry), 0644u);  // the default of a new file, not the link's target's
    EXPECT_EQ(read(root_ / "outside" / "other.dll"), "keep");
    EXPECT_EQ(mode_of(root_ / "outside" / "other.dll"), 0600u);
    EXPECT_FALSE(fs::exists(root_ / "outside" / "missing.dll"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "Plugins"), fs::directory_iterator()), 1);  // no sibling
  }
}

}  // namespace
}  // namespace bv::support
