/*
 * Runs the tests matching a filter again in a child process without root rights, by starting this
 * same program through setpriv as user and group 65534. A caller that is not root is told to run
 * the test in place; otherwise the child is started, polled until it ends, and its exit status is
 * turned into an Outcome. The mark in the child's environment ends the recursion if the child
 * reaches this code as root.
 */
#include "bv/testkit/non_root.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "bv/support/errno_text.hpp"

extern char** environ;

namespace bv::testkit {
namespace {

using Outcome = NonRootRun::Outcome;

// Marks the child, so a child that somehow stayed root cannot start another.
constexpr std::string_view kChildMark = "BV_TEST_NON_ROOT_CHILD=1";
// Far beyond what one test takes, on a busy machine too.
constexpr std::chrono::minutes kChildLimit{10};
// What setpriv exits with when it cannot start the program (not found, not allowed).
constexpr int kExecDenied = 126;
constexpr int kExecMissing = 127;

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The child must not write over the parent's report file.
    if (std::string_view(*entry).starts_with("GTEST_OUTPUT=")) continue;
    env.emplace_back(*entry);
  }
  env.emplace_back(kChildMark);
  return env;
}

// The result points into the strings of `texts`, which must outlive it unchanged. The closing null
// is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

NonRootRun run_as_non_root(const std::string& gtest_filter) {
  if (::geteuid() != 0) return {Outcome::RunHere, {}};
  if (const char* mark = std::getenv("BV_TEST_NON_ROOT_CHILD"); mark != nullptr) {
    return {Outcome::Unavailable, "the child is still root"};
  }
  std::error_code ec;
  // The link names the running binary whatever argv[0] or the working directory is.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {Outcome::Unavailable, "this program's path is unknown: " + ec.message()};

  std::vector<std::string> args = {"setpriv",         "--reuid=65534",  "--regid=65534", "--clear-groups", "--",
                                   program.string(), "--gtest_filter=" + gtest_filter};
  std::vector<std::string> env = child_environment();
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, hence rc in the message. With
  // no file actions the child inherits standard output and error, so its test report appears in
  // the parent's output.
  if (const int rc = ::posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), envp.data()); rc != 0) {
    return {Outcome::Unavailable, "setpriv (util-linux) could not be started: " + support::errno_text(rc)};
  }

  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  int status = 0;
  for (;;) {
    // WNOHANG gives 0 while the child still runs; that case and EINTR both go on to the deadline
    // check and the 20 ms sleep.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return {Outcome::ChildFailed, "lost the child: " + support::errno_text(errno)};
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {Outcome::ChildFailed, "the child did not end within ten minutes"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFSIGNALED(status)) return {Outcome::ChildFailed, std::string("ended by ") + ::strsignal(WTERMSIG(status))};
  // The exit code is only meaningful once death by a signal has been ruled out above.
  const int code = WEXITSTATUS(status);
  if (code == 0) return {Outcome::ChildPassed, {}};
  if (code == kExecDenied || code == kExecMissing) {
    return {Outcome::Unavailable, "nobody cannot start " + program.string() + " (setpriv exited " +
                                      std::to_string(code) + ")"};
  }
  return {Outcome::ChildFailed, "the child exited " + std::to_string(code) + " (its output is above)"};
}

}  // namespace bv::testkit
