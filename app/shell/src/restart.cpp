#include "bv/app/shell/restart.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "bv/support/descriptor_limit.hpp"
#include "bv/support/errno_text.hpp"
#include "bv/support/fd.hpp"

extern char** environ;

namespace bv::app::shell {

namespace {

// The child between fork and exec: system calls only. Its failure goes to `report` as an errno.
[[noreturn]] void become(const char* path, char* const* argv, int report) {
  const auto fail = [report] {
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
  };
  if (::setsid() < 0) fail();
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) fail();
  // dup2 onto itself would leave close-on-exec set.
  if (null == 0 ? ::fcntl(0, F_SETFD, 0) < 0 : ::dup2(null, 0) < 0) fail();
  // Nothing of the old version's but its standard output and error: no settings file, socket or
  // pipe that lacked close-on-exec. The report pipe closes itself at the exec.
  if (report > 3 && ::close_range(3, static_cast<unsigned>(report) - 1, 0) != 0) fail();
  if (::close_range(static_cast<unsigned>(report) + 1, UINT_MAX, 0) != 0) fail();
  // The new version raises the limit itself; what it starts must not inherit a raised one.
  support::restore_starting_descriptor_limit();
  ::execve(path, argv, environ);
  fail();
  ::_exit(127);
}

}  // namespace

std::expected<pid_t, std::string> start_detached(const std::filesystem::path& program,
                                                 std::span<const std::string> arguments) {
  std::string path = program.string();
  std::vector<std::string> owned{path};
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected("cannot prepare the new process");
  support::UniqueFd reading(report[0]);
  support::UniqueFd writing(report[1]);
  // A path, never a name looked up in PATH.
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("cannot start " + path + ": " + support::errno_text(errno));
  if (pid == 0) become(path.c_str(), argv.data(), writing.get());
  writing.reset();
  // The exec closes the pipe: nothing to read means the program runs.
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(reading.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    (void)::waitpid(pid, nullptr, 0);
    return std::unexpected("cannot start " + path + ": " + support::errno_text(error));
  }
  return pid;
}

}  // namespace bv::app::shell
