#include "bv/app/shell/restart.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

TEST_F(StartDetached, AProgramThatIsNotThereIsAnError) {
  auto pid = bv::app::shell::start_detached(folder_ / "missing", {});
  ASSERT_FALSE(pid);
  EXPECT_NE(pid.error().find("missing"), std::string::npos) << pid.error();
}

}  // namespace
