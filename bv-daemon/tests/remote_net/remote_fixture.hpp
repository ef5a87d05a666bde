#pragma once
// Loopback peers for the phone-remote tests: a Daemon in a temporary folder with a server bound
// to 127.0.0.1, and a plain blocking socket that connects from a chosen 127.0.0.x address. Every
// wait of the test side has a generous limit, so a slow machine cannot fail a test and a broken
// server cannot hang one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "bv/daemon/background.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/remote_client.hpp"
#include "bv/daemon/remote_server.hpp"
#include "bv/testkit/temp_folder.hpp"

namespace bv::daemon::remote_testing {

namespace fs = std::filesystem;
inline constexpr std::chrono::seconds kPatience{60};

using ::bv::testkit::TempFolder;

// Runs an awaitable on the runtime's executor and waits for its result.
template <class T>
T run(asio::awaitable<T> task) {
  auto future = asio::co_spawn(runtime::fallback_executor(), std::move(task), asio::use_future);
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "the task did not finish";
    std::abort();
  }
  return future.get();
}

// Waits until `condition` holds; false when it still does not after the patience limit.
inline bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline RemoteServerOptions loopback_options() {
  RemoteServerOptions options;
  options.bind_address = "127.0.0.1";
  return options;
}

// Loopback addresses standing for hosts of their own on the local network: each one is a source.
inline RemoteServerOptions lan_options() {
  RemoteServerOptions options = loopback_options();
  options.source_of = [](std::string_view ip) { return std::string(ip); };
  return options;
}

// A Daemon with the real remote server (bound to loopback) and client.
struct Host {
  explicit Host(RemoteServerOptions options = loopback_options(), RemoteClientOptions client_options = {}) {
    server = std::make_shared<RemoteServer>(std::move(options));
    DaemonParts parts;
    parts.remote_server = [s = server] { return s; };
    parts.remote_client = [this, client_options](const std::string& id) {
      client = RemoteClient::with_identity(id, client_options);
      return client;
    };
    daemon = Daemon::create(folder.path(), std::move(parts)).daemon;
    server->attach(daemon);
  }
  ~Host() {
    server->stop();
    client->disconnect();
    daemon->shutdown();
    daemon->stop_loops();
  }
  std::uint16_t start() {
    auto started = run(server->start(0));
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    return server->bound_port().value_or(0);
  }
  std::string code() const { return server->status(0).pairingCode.value_or(""); }
  std::vector<std::string> clients() const { return server->status(0).connectedClients; }

  TempFolder folder;
  std::shared_ptr<RemoteServer> server;
  std::shared_ptr<RemoteClient> client;
  std::shared_ptr<Daemon> daemon;
};

// A started host on a fake monotonic clock of its own, which the test moves; read it as
// `auto& [clock, host, port] = rig;`.
struct ClockedHost {
  explicit ClockedHost(RemoteServerOptions options) : host(on_clock(clock, std::move(options))), port(host.start()) {}
  core::FakeMonotonicClock clock;
  Host host;
  std::uint16_t port;

 private:
  static RemoteServerOptions on_clock(const core::FakeMonotonicClock& clock, RemoteServerOptions options) {
    options.clock = &clock;
    return options;
  }
};

// A blocking TCP peer from a chosen loopback address.
class Peer {
 public:
  Peer(const char* from, std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ADD_FAILURE() << "bind " << from;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~Peer() { close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next line with its line feed; none when the connection ended (or failed) first.
  std::optional<std::string> line() {
    for (;;) {
      if (const auto feed = pending_.find('\n'); feed != std::string::npos) {
        std::string out = pending_.substr(0, feed + 1);
        pending_.erase(0, feed + 1);
        return out;
      }
      if (!read_more()) return std::nullopt;
    }
  }

  // The next line whose type is `type`, skipping the others (snapshots, say); none when the
  // connection ended first or the patience limit passed.
  std::optional<std::string> line_of(std::string_view type) {
    const std::string tag = "{\"type\":\"" + std::string(type) + "\"";
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (auto l = line()) {
      if (l->starts_with(tag)) return l;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "no " << type << " line for a minute";
        break;
      }
    }
    return std::nullopt;
  }

  // Everything until the connection ends.
  std::string rest() {
    while (read_more()) {
    }
    return std::exchange(pending_, {});
  }

 private:
  bool read_more() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) {
      ADD_FAILURE() << "the peer heard nothing for a minute";
      return false;
    }
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

inline std::string pair_line(std::string_view code, std::string_view name = "Phone") {
  return R"({"type":"pair","code":")" + std::string(code) + R"(","client_name":")" + std::string(name) + "\"}\n";
}

inline const std::string kWrongCodeLine = "{\"type\":\"rejected\",\"reason\":\"That pairing code is not right.\"}\n";
// A code not compared, for its source's turns are slowed.
inline const std::string kCodesSlowedLine =
    "{\"type\":\"rejected\",\"reason\":\"Pairing codes from this address are slowed for now. Switching the remote "
    "off and on at the computer shows a new code.\"}\n";
// The same to a source that sent no wrong code, past the sources remembered.
inline const std::string kCodesSlowedEveryAddressLine =
    "{\"type\":\"rejected\",\"reason\":\"Pairing codes from every address are slowed for now. Switching the remote "
    "off and on at the computer shows a new code.\"}\n";

// A code that is certainly not `code`.
inline std::string other_code(const std::string& code) {
  std::string other = code;
  other[0] = other[0] == '0' ? '1' : '0';
  return other;
}

}  // namespace bv::daemon::remote_testing
