#pragma once
// The descriptors a process holds, from /proc: each number with what it leads to ("/dev/null",
// "pipe:[4211]", "socket:[4212]"). Reading the caller's own list shows the listing's descriptor
// too.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace bv::testkit {

inline std::map<int, std::string> open_descriptors(pid_t pid = ::getpid()) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(pid) / "fd", ec)) {
    std::error_code closed_meanwhile;
    out[std::stoi(entry.path().filename().string())] = std::filesystem::read_symlink(entry.path(), closed_meanwhile).string();
  }
  return out;
}

}  // namespace bv::testkit
