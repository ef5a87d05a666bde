#pragma once
// A test program's child process: its standard input and output on pipes, its environment the
// test's own, killed when the test ends without having seen it exit.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bv/support/fd.hpp"

namespace bv::app::commands::testing {

// A program the build names relative to the running test program's folder (so that no absolute
// path of the clone is compiled into the test, and the compiler cache knows it in another clone).
inline std::string beside_this_program(const std::string& relative) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return relative;
  return (self.parent_path() / relative).lexically_normal().string();
}

class ChildProgram {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs `program` with `args` and nothing in its environment but `env` ("NAME=value"), at
  // `soft_descriptor_limit` open files when one is given.
  ChildProgram(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
               std::optional<rlim_t> soft_descriptor_limit = std::nullopt) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for " << program;
      return;
    }
    std::vector<const char*> argv{program.c_str()};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    std::vector<const char*> envp;
    for (const auto& entry : env) envp.push_back(entry.c_str());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (soft_descriptor_limit) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = *soft_descriptor_limit;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
      }
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execve(program.c_str(), const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~ChildProgram() {
    close_input();
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  void write(std::string_view text) { EXPECT_TRUE(support::write_all(in_, text).has_value()) << "input closed"; }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  pid_t pid() const { return pid_; }
  void signal(int number) {
    if (pid_ > 0 && !exit_code_) ::kill(pid_, number);
  }

  // The next line of its output, or nothing at the deadline or the end of output.
  std::optional<std::string> next_line(Clock::time_point deadline) {
    while (true) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Its exit status (128 + the signal when a signal ended it), or nothing if it still runs
  // after `limit`.
  std::optional<int> wait_exit(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!exit_code_ && Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        ::usleep(20'000);
      }
    }
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> exit_code_;
};

}  // namespace bv::app::commands::testing
