// What the desktop opens for a link or a folder starts with the descriptor limit this process
// started with, not the raised one.

#include "open_outside.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "bv/support/descriptor_limit.hpp"

namespace {

namespace fs = std::filesystem;

// A desktop entry whose program is a small shell script plays the browser. The script writes the
// limit it was given to a file, and the test compares that with the soft limit set before the
// raise.
TEST(OpenOutside, TheOpenedProgramHasTheDescriptorLimitThisOneStartedWith) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A hard limit of 1 would halve to a soft limit of 0 below.
  if (saved.rlim_max < 2) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  const fs::path folder = fs::temp_directory_path() / ("bv-open-outside-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path out = folder / "limit";
  const fs::path program = folder / "browser.sh";
  // The limit goes to "part" and is then renamed, so the polling loop cannot find "limit" half
  // written.
  std::ofstream(program) << "#!/bin/sh\nulimit -n > " << (folder / "part").string() << " && mv "
                         << (folder / "part").string() << " " << out.string() << "\n";
  fs::permissions(program, fs::perms::owner_all);
  const fs::path entry = folder / "bv-test-browser.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << program.string() << " %u\n";

  // Started as a desktop session starts programs, then raised as start-up raises it.
  rlimit started = saved;
  // Stays below the hard limit so that the raise has an effect: a hard limit of 4096 gives 1024,
  // one of 1000 gives 500.
  started.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max / 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &started), 0);
  ASSERT_EQ(bv::support::raise_descriptor_limit(), saved.rlim_max);

  GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(app, nullptr);
  GAppLaunchContext* context = g_app_launch_context_new();
  GError* error = nullptr;
  const bool launched =
      bv::app::gtk::launch_with_starting_limit(G_APP_INFO(app), "https://127.0.0.1/page", context, &error);
  g_object_unref(context);
  g_object_unref(app);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // Checked after the saved limit is back, because a failing ASSERT leaves the test at once and
  // later tests would inherit the lowered or raised limit.
  ASSERT_TRUE(launched) << (error != nullptr ? error->message : "");

  // The launch does not wait for the script to finish, so its output is polled for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string limit;
  std::getline(std::ifstream(out), limit);
  EXPECT_EQ(limit, std::to_string(started.rlim_cur));
  fs::remove_all(folder);
}

}  // namespace
