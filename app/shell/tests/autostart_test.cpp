/*
 * Tests the login entry that starts the program minimised: its text, its place under the
 * configuration home, and when the file is written, left alone or removed. Entries are read back
 * through GLib's key file and shell parsers, so quoting is judged by the command line a reader
 * gets. The fixture gives each test an entry path in a temporary folder of its own; the last test
 * also changes the process environment and puts it back.
 */
#include "bv/app/shell/autostart.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "bv/support/file.hpp"

namespace {

namespace fs = std::filesystem;
using bv::app::shell::AutostartChange;

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart; what an earlier run left under
    // the same name is removed first.
    folder_ = fs::temp_directory_path() / ("bv-autostart-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // SetUp makes neither "config" nor "autostart", so a successful write shows that
    // sync_autostart makes the folders above the entry.
    entry_ = folder_ / "config" / "autostart" / "borvane.desktop";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The command line a desktop reads from the entry, as GLib parses it.
  std::vector<std::string> exec_argv() {
    // The key file's own escapes first, then the Exec key's quoting, as GLib's desktop reader does.
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    EXPECT_TRUE(g_key_file_load_from_file(file, entry_.c_str(), G_KEY_FILE_NONE, &error)) << (error ? error->message : "");
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    g_key_file_free(file);
    EXPECT_NE(exec, nullptr);
    // ASSERT_NE cannot be used in a method that returns a value, so the null case leaves by hand
    // before the parser is given it.
    if (exec == nullptr) return {};
    gchar** argv = nullptr;
    EXPECT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, &error)) << (error ? error->message : "");
    std::vector<std::string> out;
    // Field codes are expanded after the split; "%%" is a literal "%".
    for (gchar** it = argv; it != nullptr && *it != nullptr; ++it) {
      std::string argument = *it;
      // Searching on from at + 1 steps over the "%" that was kept: "100%%" becomes "100%", and
      // "%%%%" becomes "%%" rather than a single "%".
      for (std::size_t at = argument.find("%%"); at != std::string::npos; at = argument.find("%%", at + 1)) {
        argument.erase(at, 1);
      }
      out.push_back(argument);
    }
    g_strfreev(argv);
    g_free(exec);
    return out;
  }

  fs::path folder_;
  fs::path entry_;
};

TEST_F(Autostart, TheEntryStartsTheProgramMinimisedWhateverItsPath) {
  // In turn: a plain path, one with a space, one with quotes, "$", backticks, "%" and a backslash,
  // and one with shell operators. Each must come back as one unchanged argument.
  for (const std::string& program : {std::string("/usr/bin/borvane"), std::string("/opt/My Apps/borvane"),
                                    std::string("/home/a\"b/$HOME/`x`/100%/back\\slash/it's/borvane"),
                                    std::string("/tmp/semi;colon & pipe|(x)*?#~<>/borvane")}) {
    ASSERT_EQ(bv::app::shell::sync_autostart(true, program, entry_), AutostartChange::Written) << program;
    EXPECT_EQ(exec_argv(), (std::vector<std::string>{program, "--minimised"})) << program;
    // Removing the entry in each round lets the next path start without a file.
    ASSERT_EQ(bv::app::shell::sync_autostart(false, program, entry_), AutostartChange::Removed);
  }
}

TEST_F(Autostart, ThePlainPathIsWrittenAsItIs) {
  auto entry = bv::app::shell::autostart_entry("/usr/bin/borvane");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("\nExec=/usr/bin/borvane --minimised\n"), std::string::npos) << *entry;
  EXPECT_TRUE(entry->starts_with("[Desktop Entry]\nType=Application\n"));
  // Two layers of escaping apply: the Exec quoting doubles the one backslash, and the key file's
  // own escapes double it again, so four stand in the entry. The space is what calls for the
  // quotes.
  EXPECT_EQ(bv::app::shell::exec_argument("/opt/a b/c\\d"), "\"/opt/a b/c\\\\\\\\d\"");
  // A line break and a byte that is not UTF-8 are refused rather than escaped.
  EXPECT_FALSE(bv::app::shell::exec_argument("/tmp/new\nline"));
  EXPECT_FALSE(bv::app::shell::exec_argument("/tmp/\xFF"));
}

TEST_F(Autostart, TouchesTheEntryOnlyWhenItDiffers) {
  // Turning off what was never on is no change, and it must not create the file either.
  EXPECT_EQ(bv::app::shell::sync_autostart(false, "/usr/bin/borvane", entry_), AutostartChange::Unchanged);
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_EQ(bv::app::shell::sync_autostart(true, "/usr/bin/borvane", entry_), AutostartChange::Written);
  const auto written_at = fs::last_write_time(entry_);
  EXPECT_EQ(bv::app::shell::sync_autostart(true, "/usr/bin/borvane", entry_), AutostartChange::Unchanged);
  // The same write time shows that the file was left alone, not rewritten with equal content.
  EXPECT_EQ(fs::last_write_time(entry_), written_at);
  // Moved program: the entry follows it.
  EXPECT_EQ(bv::app::shell::sync_autostart(true, "/opt/borvane/borvane", entry_), AutostartChange::Written);
  EXPECT_EQ(exec_argv(), (std::vector<std::string>{"/opt/borvane/borvane", "--minimised"}));
}

TEST_F(Autostart, AFailureIsAWarningNotAnError) {
  // The autostart folder is a file: nothing can be written below it.
  ASSERT_TRUE(bv::support::make_folder(folder_ / "config", 0700));
  ASSERT_TRUE(bv::support::replace_file(folder_ / "config" / "autostart", "not a folder"));
  bv::log::Capture capture;
  EXPECT_EQ(bv::app::shell::sync_autostart(true, "/usr/bin/borvane", entry_), AutostartChange::Failed);
  const auto records = capture.records();
  // ASSERT stops the test before records[0] could be read from an empty list.
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].level, bv::log::Level::Warn);
  EXPECT_TRUE(records[0].message.starts_with("the login item could not be updated: ")) << records[0].message;
}

TEST_F(Autostart, TheEntryLivesInTheUsersConfigurationHome) {
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied at once, since the pointers from getenv may not outlive the changes to the environment
  // below.
  const std::string xdg = saved_xdg ? saved_xdg : "";
  const std::string home = saved_home ? saved_home : "";
  ::setenv("HOME", "/home/racer", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  EXPECT_EQ(bv::app::shell::autostart_entry_path(), fs::path("/xdg/config/autostart/borvane.desktop"));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // A relative value counts as unset, so the path falls back to .config under HOME.
  EXPECT_EQ(bv::app::shell::autostart_entry_path(), fs::path("/home/racer/.config/autostart/borvane.desktop"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(bv::app::shell::autostart_entry_path(), fs::path("/home/racer/.config/autostart/borvane.desktop"));
  ::unsetenv("HOME");
  EXPECT_FALSE(bv::app::shell::autostart_entry_path());
  // Both variables are unset by now, so one that was missing at the start needs no restoring. The
  // checks above are EXPECT, not ASSERT, so that a failure still reaches these lines.
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
  if (saved_xdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
}

}  // namespace
