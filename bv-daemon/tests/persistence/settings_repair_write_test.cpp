// Writing the repair of a settings file: whatever cuts it short (a kill at any step on disk, a
// full disk, a repair larger than a settings file may be), the next start has the user's
// settings and profiles; a linked file keeps its link.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "bv/core/log.hpp"
#include "bv/daemon/persisted_state_json.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/json/json.hpp"
#include "bv/testkit/cut_short.hpp"
#include "settings_fixture.hpp"

using bv::daemon::PersistedState;
using bv::daemon::persistence::load;
using bv::daemon::persistence::save;
using bv::testkit::CutShortRun;
using bv::testkit::run_cut_short;

namespace {

// The user's own file with one value that cannot be read; its repair holds every other setting
// and profile as they were.
std::string users_file_with_a_bad_value() {
  return with_fault(bv::json::to_compact(users_state()), R"("uiRateHz":25.0)", R"("uiRateHz":"fast")");
}

std::string for_this_session(const fs::path& file) {
  return "Some of your settings could not be read: Interface rate (reset). Everything else was loaded as it was, "
         "for this session: the file " +
         file.string() + " was left untouched and will not be overwritten.";
}

std::string kept_as(const fs::path& aside) {
  return "Some of your settings could not be read: Interface rate (reset). Everything else was loaded as it was. "
         "The previous file was kept as " +
         aside.string() + ".";
}

class SettingsRepair : public SettingsFile {
 protected:
  fs::path aside() const { return folder_ / "borvane.json.unreadable"; }

  // A repair that could not be written: the file is left as it was, protected for the session,
  // and nothing of the attempt is left beside it. Once `make_room` has run, the next start
  // repairs it.
  void expect_kept_for_this_session(const std::string& damaged, const PersistedState& users,
                                    const std::function<void()>& make_room) {
    auto loaded = load(folder_);
    EXPECT_EQ(loaded.state, users);
    ASSERT_TRUE(loaded.notice);
    EXPECT_EQ(loaded.notice->message, for_this_session(file()));
    EXPECT_EQ(read(file()), damaged);
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"borvane.json"});
    EXPECT_FALSE(save(folder_, loaded.state));
    EXPECT_EQ(read(file()), damaged);

    make_room();
    auto next = load(folder_);
    EXPECT_EQ(next.state, users);
    ASSERT_TRUE(next.notice);
    EXPECT_EQ(next.notice->message, kept_as(aside()));
    EXPECT_EQ(read(aside()), damaged);
  }
};

}  // namespace

TEST_F(SettingsRepair, KilledAtAnyStepOnDiskTheStartLeavesTheFileOrWhatReplacedItInPlace) {
  struct Case {
    const char* name;
    std::string damaged;
    std::function<void()> start;  // in the child that is killed
    PersistedState loaded;         // what every later start has
    bool load_writes;              // whether a start writes `loaded` itself, or leaves that to a save
  };
  const Case cases[] = {
      // The repaired file synced, the file as it was linked under its set-aside name, the
      // folder synced, the repaired file renamed into place, the folder synced.
      {"a repair", users_file_with_a_bad_value(),
       [this] {
         bv::log::Capture quiet;
         (void)load(folder_);
       },
       users_state(), true},
      // Kept aside at the start, replaced by the first save.
      {"a file that cannot be read, then the first save", "{ not json",
       [this] {
         bv::log::Capture quiet;
         (void)save(folder_, load(folder_).state);
       },
       defaults(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string written = bv::json::to_pretty(c.loaded);
    fs::remove_all(folder_);
    write_file(file(), c.damaged);
    const CutShortRun whole = run_cut_short(c.start, std::nullopt);
    if (whole.outcome == CutShortRun::Outcome::Unavailable) GTEST_SKIP() << whole.text;
    ASSERT_EQ(whole.outcome, CutShortRun::Outcome::Finished) << whole.text;
    ASSERT_GE(whole.steps, 4u);

    for (std::size_t step = 0; step < whole.steps; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step));
      fs::remove_all(folder_);
      write_file(file(), c.damaged);
      const CutShortRun cut = run_cut_short(c.start, step);
      ASSERT_EQ(cut.outcome, CutShortRun::Outcome::Killed) << cut.text;
      // Never a start that finds no file and says nothing.
      const std::string left = read(file());
      EXPECT_TRUE(left == c.damaged || left == written) << left.substr(0, 200);

      // The next start has every setting and profile, and tells again where the file is as it
      // was; what the kill left beside the file is gone, and the file as it was is kept under
      // one name.
      bv::log::Capture quiet;
      auto next = load(folder_);
      EXPECT_EQ(next.state, c.loaded);
      EXPECT_EQ(next.notice.has_value(), left == c.damaged);
      EXPECT_EQ(read(file()), c.load_writes ? written : left);
      EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"borvane.json", "borvane.json.unreadable"}));
      EXPECT_EQ(read(aside()), c.damaged);
      ASSERT_TRUE(save(folder_, next.state));
      EXPECT_EQ(read(file()), written);
    }
  }
}

namespace {

// A file system of its own, 512 KiB, mounted at `at` in a mount namespace of this thread's own
// (so that nothing outside the test sees it), unmounted again when the value goes.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& at) {
    fs::create_directories(at);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0) {
      refused_ = std::strerror(errno);
      return;
    }
    at_ = at;
  }
  ~SmallFileSystem() {
    if (at_) ::umount2(at_->c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return at_.has_value(); }
  const std::string& refused() const { return refused_; }

  // Writes `filler` until the file system is full.
  static void fill(const fs::path& filler) {
    std::ofstream out(filler, std::ios::binary);
    const std::string chunk(4096, 'x');
    while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && out.flush()) {
    }
  }

 private:
  std::optional<fs::path> at_;
  std::string refused_;
};

// Files this process writes end at `bytes` while the value lives (the writes beyond fail, as on
// a full disk).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    ignored_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lower{bytes, before_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  void lift() {
    if (lifted_) return;
    lifted_ = true;
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, ignored_);
  }

 private:
  rlimit before_{};
  sighandler_t ignored_ = SIG_DFL;
  bool lifted_ = false;
};

}  // namespace

TEST_F(SettingsRepair, OnAFullFileSystemTheFileIsLeftAsItWasForThisSession) {
  SmallFileSystem disk(root_ / "config");
  if (!disk.mounted()) GTEST_SKIP() << "no file system of the test's own can be mounted here: " << disk.refused();
  const std::string damaged = users_file_with_a_bad_value();
  write_file(file(), damaged);
  const fs::path filler = root_ / "config" / "filler";
  SmallFileSystem::fill(filler);
  bv::log::Capture capture;
  expect_kept_for_this_session(damaged, users_state(), [&] { fs::remove(filler); });
  const auto records = capture.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
    return r.message.find("the repaired settings could not be written: No space left on device") != std::string::npos;
  }));
}

TEST_F(SettingsRepair, WhereTheRepairCannotBeWrittenWholeTheFileIsLeftAsItWasForThisSession) {
  // As on a full disk, without the privilege to make one: writes stop partway.
  const std::string damaged = users_file_with_a_bad_value();
  write_file(file(), damaged);
  std::optional<FileSizeLimit> limit;
  limit.emplace(bv::json::to_pretty(users_state()).size() / 2);
  bv::log::Capture capture;
  expect_kept_for_this_session(damaged, users_state(), [&] { limit.reset(); });
}

TEST_F(SettingsRepair, ARepairLargerThanASettingsFileMayBeLeavesTheFileAsItWasForThisSession) {
  // Compact within the bound, indented far beyond it.
  PersistedState users = users_state();
  const bv::core::Profile rain = users.profiles.profiles.back();
  const std::size_t per_profile = bv::json::to_compact(rain).size() + 1;
  const std::size_t count = (bv::daemon::persistence::kMaxSettingsFileBytes * 7 / 8) / per_profile;
  for (std::size_t n = 0; n < count; ++n) {
    bv::core::Profile copy = rain;
    copy.id = "rain-" + std::to_string(n);
    users.profiles.profiles.push_back(std::move(copy));
  }
  const std::string damaged = with_fault(bv::json::to_compact(users), R"("uiRateHz":25.0)", R"("uiRateHz":"fast")");
  ASSERT_LE(damaged.size(), bv::daemon::persistence::kMaxSettingsFileBytes);
  ASSERT_GT(bv::json::to_pretty(users).size(), bv::daemon::persistence::kMaxSettingsFileBytes);
  write_file(file(), damaged);
  bv::log::Capture capture;
  auto loaded = load(folder_);
  EXPECT_EQ(loaded.state, users);
  ASSERT_TRUE(loaded.notice);
  EXPECT_EQ(loaded.notice->message, for_this_session(file()));
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"borvane.json"});
  EXPECT_EQ(read(file()), damaged);
  // The next start reads it again whole.
  auto next = load(folder_);
  EXPECT_EQ(next.state, users);
  EXPECT_EQ(read(file()), damaged);
}

TEST_F(SettingsRepair, ALinkedFileKeepsItsLinkAndItsTargetIsRepairedWithACopyOfItKeptAside) {
  struct Case {
    const char* name;
    std::string damaged;
    PersistedState loaded;
    std::string after_start;  // what the link's target holds once the start is done
  };
  const Case cases[] = {
      {"a value that cannot be read", users_file_with_a_bad_value(), users_state(),
       bv::json::to_pretty(users_state())},
      // Replaced by the first save.
      {"not JSON", "{ not json", defaults(), "{ not json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    const fs::path dotfile = root_ / "dotfiles" / "borvane.json";
    write_file(dotfile, c.damaged);
    fs::create_directories(folder_);
    fs::create_symlink(fs::relative(dotfile, folder_), file());
    bv::log::Capture quiet;
    auto loaded = load(folder_);
    EXPECT_EQ(loaded.state, c.loaded);
    ASSERT_TRUE(loaded.notice);
    EXPECT_NE(loaded.notice->message.find("The previous file was kept as " + aside().string() + "."), std::string::npos)
        << loaded.notice->message;
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read(dotfile), c.after_start);
    EXPECT_EQ(read(aside()), c.damaged);
    ASSERT_TRUE(save(folder_, loaded.state));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read(dotfile), bv::json::to_pretty(loaded.state));
    EXPECT_EQ(read(aside()), c.damaged);
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"borvane.json", "borvane.json.unreadable"}));
    EXPECT_EQ(names_in(dotfile.parent_path()), std::vector<std::string>{"borvane.json"});
    EXPECT_FALSE(load(folder_).notice);
  }
}
