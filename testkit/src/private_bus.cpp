/*
 * Starts a separate dbus-daemon whose configuration and socket live in a new temporary folder.
 * start() writes the configuration, forks, and learns the bus address through a pipe the daemon
 * prints to. The resulting object owns both process and folder, and its destructor ends the one
 * before removing the other.
 */
#include "bv/testkit/private_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bv/support/errno_text.hpp"

namespace bv::testkit {

namespace {

// The child moves its pipe end to this descriptor and --print-address names the same number, so
// the two must agree.
constexpr int kAddressFd = 3;
// Applies to each wait on the pipe, not to the start as a whole.
constexpr int kStartLimitMs = 10000;

// The socket is placed inside the folder: /tmp/bv-bus-Ab12Cd gives /tmp/bv-bus-Ab12Cd/bus. The
// policy lets any connection own any name and eavesdrop.
std::string config_for(const std::string& folder) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + folder + R"(/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

using support::errno_text;

}  // namespace

std::expected<std::unique_ptr<PrivateBus>, std::string> PrivateBus::start() {
  std::string folder_template =
      (std::filesystem::temp_directory_path() / "bv-bus-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the folder name can be read from the template
  // only afterwards.
  if (::mkdtemp(folder_template.data()) == nullptr) return std::unexpected(errno_text("mkdtemp"));
  const std::string folder = folder_template;
  const std::string config = folder + "/bus.conf";
  {
    std::ofstream out(config);
    out << config_for(folder);
    if (!out) return std::unexpected("cannot write " + config);
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe2"));
  // The arguments are built before the fork because allocating memory is not async-signal-safe.
  // argv points into these strings.
  std::vector<std::string> args = {"dbus-daemon", "--config-file=" + config, "--nofork",
                                   "--nopidfile", "--nosyslog",
                                   "--print-address=" + std::to_string(kAddressFd)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The daemon goes with the test process, also when
    // the test crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // reveals that.
    if (::getppid() != parent) ::_exit(127);
    if (pipe_fds[1] == kAddressFd) {
      ::fcntl(kAddressFd, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else if (::dup2(pipe_fds[1], kAddressFd) < 0) {
      ::_exit(127);
    }
    ::execvp("dbus-daemon", argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    std::filesystem::remove_all(folder);
    return std::unexpected(errno_text("fork"));
  }

  // The daemon prints its address once it listens.
  std::string address;
  bool ended = false;
  while (!ended && address.find('\n') == std::string::npos) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, kStartLimitMs) <= 0) break;
    char chunk[256];
    const auto n = ::read(pipe_fds[0], chunk, sizeof chunk);
    // End of file can only show up here because the parent has closed its own copy of the write
    // end.
    if (n <= 0) ended = true;
    else address.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // Created before the address is checked, so that the error return below also stops the daemon
  // and removes the folder.
  auto bus = std::unique_ptr<PrivateBus>(new PrivateBus(pid, folder, ""));
  const auto newline = address.find('\n');
  if (newline == std::string::npos) return std::unexpected("dbus-daemon did not report its address");
  bus->address_ = address.substr(0, newline);
  return bus;
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The daemon has been reaped by now and no longer uses the folder. The error_code overload keeps
  // a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace bv::testkit
