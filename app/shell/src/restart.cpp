#include "bv/app/shell/restart.hpp"

#include <fcntl.h>
#include <spawn.h>

#include <vector>

#include "bv/support/errno_text.hpp"

extern char** environ;

namespace bv::app::shell {

std::expected<pid_t, std::string> start_detached(const std::filesystem::path& program,
                                                 std::span<const std::string> arguments) {
  std::string path = program.string();
  std::vector<std::string> owned{path};
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::unexpected("cannot prepare the new process");
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected("cannot prepare the new process");
  }
  // The new version starts with nothing of the old one's but its standard output and error: no
  // settings file, socket or pipe that lacked close-on-exec.
  if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0 ||
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) != 0) {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected("cannot prepare the new process");
  }
  pid_t pid = 0;
  // A path, never a name looked up in PATH.
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected("cannot start " + path + ": " + support::errno_text(rc));
  return pid;
}

}  // namespace bv::app::shell
