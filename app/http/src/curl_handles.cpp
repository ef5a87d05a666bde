#include "curl_handles.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace bv::http::detail {

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  // Never cleaned up: other threads may still be in a transfer when the process ends.
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

namespace {

// The local (AF_UNIX) sockets this process holds, each as its descriptor and inode.
std::set<std::pair<int, ino_t>> local_sockets() {
  std::set<std::pair<int, ino_t>> sockets;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat st{};
    int domain = 0;
    socklen_t length = sizeof domain;
    if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 &&
        domain == AF_UNIX) {
      sockets.emplace(fd, st.st_ino);
    }
  }
  return sockets;
}

}  // namespace

Multi new_multi() {
  // curl makes the handle's wake-up socket pair without close-on-exec and does not tell which
  // descriptors they are, so every local socket that appears meanwhile gets the flag (one another
  // thread opens meanwhile too: no descriptor of this program is meant to be inherited).
  const auto before = local_sockets();
  Multi multi(curl_multi_init());
  for (const auto& socket : local_sockets()) {
    if (before.contains(socket)) continue;
    const int flags = ::fcntl(socket.first, F_GETFD);
    if (flags >= 0) ::fcntl(socket.first, F_SETFD, flags | FD_CLOEXEC);
  }
  return multi;
}

curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace bv::http::detail
