/*
 * Gives each test a throwaway directory under /tmp and the settings text to put in it. SetUp only
 * chooses the paths, so no settings file or folder exists until a test calls write_file, and
 * TearDown deletes the whole tree. users_state supplies a state that differs from defaults(), and
 * with_fault damages serialised text in a single place, so a test can tell a value that was kept
 * from one that was reset.
 */
#pragma once
// The settings file's tests: a fresh configuration folder for each, and a user's own settings.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bv/daemon/persisted_state.hpp"

namespace fs = std::filesystem;

namespace {

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bv-settings-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so the pattern has to be a writable array.
    root_ = mkdtemp(pattern);
    folder_ = root_ / "config" / "borvane";
  }
  void TearDown() override {
    std::error_code ec;
    // A folder left without owner rights could not be emptied by remove_all. The error code
    // absorbs the failure where the test never created the folder.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_);
  }

  fs::path file() const { return folder_ / "borvane.json"; }

  void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bv::daemon::PersistedState defaults() { return bv::daemon::PersistedState{}; }
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100600 becomes 0600.
    return st.st_mode & 07777;
  }
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting lets callers compare with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path folder_;
};

}  // namespace

namespace {

// A file of the user's own: settings changed from their defaults and a profile of their own
// beside the global one, pinned.
bv::daemon::PersistedState users_state() {
  bv::daemon::PersistedState state;
  state.app.language = "de";
  state.app.remotePort = 4000;
  state.app.onboardingComplete = true;
  state.app.updateChannel = bv::firmware::Channel::Beta;
  state.app.enabledGames = {"acc"};
  state.app.lastDeviceAddress = "/dev/ttyUSB0";
  state.app.fanLayout.channels[1].gain = 80.0F;
  bv::core::Profile rain{.id = "rain",
                         .name = "Rain",
                         .scope = bv::core::ProfileScope{bv::core::GameScope{"acc"}},
                         .overrides = {},
                         .basedOn = std::nullopt,
                         .createdAtMs = 1,
                         .updatedAtMs = 2};
  rain.overrides.masterScale = 87.5F;
  state.profiles.profiles.push_back(std::move(rain));
  // Has to match the id of the profile added above, since a pin to a missing profile is reset on
  // load.
  state.profiles.pinnedProfileId = "rain";
  return state;
}

// `text` with its one `from` replaced by `to`.
std::string with_fault(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " in " << text;
  // If nothing was found, at + 1 wraps round to 0 and this search finds nothing either, so only
  // the first check fails.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from << " twice in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace
