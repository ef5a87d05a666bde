#include "bv/app/shell/restart.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bv/support/descriptor_limit.hpp"
#include "bv/support/fd.hpp"
#include "bv/testkit/descriptors.hpp"

namespace {

namespace fs = std::filesystem;

class StartDetached : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("bv-restart-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// The name the kernel gives the process (its program's file name), empty once it is gone.
std::string process_name(pid_t pid) {
  std::string name;
  std::getline(std::ifstream(fs::path("/proc") / std::to_string(pid) / "comm"), name);
  return name;
}

TEST_F(StartDetached, RunsTheProgramInASessionOfItsOwnWithItsArguments) {
  const fs::path program = folder_ / "borvane";
  const fs::path out = folder_ / "ran";
  // Writes its arguments, whether it leads a session, and what its standard input is.
  std::ofstream(program) << "#!/bin/sh\n"
                            "{ printf '%s|' \"$@\"; echo; ps -o sid= -p $$ | tr -d ' '; echo $$; read -r line && echo \"in:$line\" || echo 'in:end'; } > "
                         << out.string() << "\n";
  fs::permissions(program, fs::perms::owner_all);
  const std::vector<std::string> arguments{"--minimised", "two words"};
  auto pid = bv::app::shell::start_detached(program, arguments);
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream in(out);
  std::string args, sid, own, input;
  std::getline(in, args);
  std::getline(in, sid);
  std::getline(in, own);
  std::getline(in, input);
  EXPECT_EQ(args, "--minimised|two words|");
  EXPECT_EQ(sid, own) << "the new process leads its own session";
  EXPECT_EQ(sid, std::to_string(*pid));
  EXPECT_EQ(input, "in:end");
}

TEST_F(StartDetached, TheNewProcessHoldsOnlyItsThreeStandardDescriptors) {
  // What an old version may hold when it restarts: a file, a pipe and a socket pair, none of them
  // close-on-exec.
  bv::support::UniqueFd file(::open((folder_ / "settings").c_str(), O_WRONLY | O_CREAT, 0600));
  int pipe_ends[2];
  int socket_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, socket_ends), 0);
  const bv::support::UniqueFd held[] = {bv::support::UniqueFd(pipe_ends[0]), bv::support::UniqueFd(pipe_ends[1]),
                                        bv::support::UniqueFd(socket_ends[0]), bv::support::UniqueFd(socket_ends[1])};
  ASSERT_TRUE(file);

  const fs::path program = folder_ / "borvane";
  std::ofstream(program) << "#!/bin/sh\nexec sleep 600\n";
  fs::permissions(program, fs::perms::owner_all);
  auto pid = bv::app::shell::start_detached(program, {});
  ASSERT_TRUE(pid) << pid.error();
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{*pid};

  // Once the script has become `sleep`, nothing of the shell that read it is left. The kernel
  // names the process `sleep` a moment before it closes the shell's close-on-exec descriptors
  // (the script's own among them), so the listing is read again until it settles.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string command;
  std::vector<int> numbers;
  std::string listing;
  for (;;) {
    command = process_name(*pid);
    numbers.clear();
    listing.clear();
    for (const auto& [number, target] : bv::testkit::open_descriptors(*pid)) {
      numbers.push_back(number);
      listing += std::to_string(number) + " -> " + target + "\n";
    }
    const bool settled = command == "sleep" && numbers == std::vector<int>{0, 1, 2};
    if (settled || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(command, "sleep");
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2})) << listing;
}

TEST_F(StartDetached, TheNewProcessHasTheDescriptorLimitThisOneStartedWith) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 2) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  // Started as a desktop session starts programs, then raised as start-up raises it.
  rlimit started = saved;
  started.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max / 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &started), 0);
  const auto raised = bv::support::raise_descriptor_limit();
  ASSERT_TRUE(raised.has_value());
  ASSERT_EQ(*raised, saved.rlim_max);

  const fs::path program = folder_ / "borvane";
  const fs::path out = folder_ / "limit";
  std::ofstream(program) << "#!/bin/sh\nulimit -n > " << out.string() << "\n";
  fs::permissions(program, fs::perms::owner_all);
  auto pid = bv::app::shell::start_detached(program, {});
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max) << "this process keeps its raised limit";
  std::string limit;
  std::getline(std::ifstream(out), limit);
  EXPECT_EQ(limit, std::to_string(started.rlim_cur));
}

TEST_F(StartDetached, AProgramThatIsNotThereIsAnError) {
  auto pid = bv::app::shell::start_detached(folder_ / "missing", {});
  ASSERT_FALSE(pid);
  EXPECT_NE(pid.error().find("missing"), std::string::npos) << pid.error();
}

}  // namespace
