// The phone-remote server against many loopback peers at once: guessers that change their source
// address, and idle connections that would hold the process's descriptors.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <iostream>
#include <thread>
#include <vector>

#include "bv/daemon/remote_guard.hpp"
#include "bv/daemon/remote_status_json.hpp"
#include "bv/json/json.hpp"
#include "bv/support/descriptor_limit.hpp"
#include "bv/testkit/descriptors.hpp"
#include "remote_fixture.hpp"

namespace bv::daemon {
namespace {

using namespace remote_testing;

// One of `count` source addresses in 127.`block`.0.0/16 (never a .0 or .255 host part).
std::string flood_address(int block, int index) {
  return "127." + std::to_string(block) + "." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
}

TEST(RemoteFlood, GuessersFromManyAddressesGetOneAnswerEachAndTheSharedTurnsAndTheCodeStays) {
  ClockedHost rig(lan_options());
  auto& [clock, host, port] = rig;
  const std::string code = host.code();
  ASSERT_EQ(code.size(), 6U);

  Peer phone("127.0.0.40", port);
  phone.send(pair_line(code, "Paired before"));
  ASSERT_TRUE(phone.line_of("paired"));

  // 2,048 addresses, two wrong codes each, from 32 threads at once: more addresses than the
  // sources remembered.
  constexpr int kAddresses = 2048;
  constexpr int kGuessesPerAddress = 2;
  constexpr int kThreads = 32;
  const std::string wrong = pair_line(other_code(code));
  std::atomic<int> answered{0};
  std::atomic<int> sent{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int a = t; a < kAddresses; a += kThreads) {
          const std::string from = flood_address(3, a);
          for (int g = 0; g < kGuessesPerAddress; ++g) {
            Peer guesser(from.c_str(), port);
            if (!guesser.connected() || !guesser.send(wrong)) continue;
            ++sent;
            if (guesser.rest() == kWrongCodeLine) ++answered;
          }
        }
      });
    }
  }
  std::cout << "wrong codes answered: " << answered.load() << " of " << sent.load() << " sent\n";
  const PairingBudgetRate rate;
  const int turns = static_cast<int>(rate.burst);
  EXPECT_GT(sent.load(), static_cast<int>(PairingBudget::kRemembered) + turns);
  EXPECT_LE(answered.load(), static_cast<int>(PairingBudget::kRemembered) + turns);

  // The code stays, and the phone paired before goes on as it was.
  EXPECT_EQ(host.code(), code);
  ASSERT_TRUE(phone.send("{\"type\":\"ping\"}\n"));
  EXPECT_TRUE(phone.line_of("pong"));

  // More sources guessed than are remembered: a new phone takes turns too, is told that codes
  // from every address are slowed, and the status says so for the page.
  {
    Peer newcomer("127.0.0.41", port);
    ASSERT_TRUE(newcomer.send(pair_line(code, "During the guessing")));
    EXPECT_EQ(newcomer.rest(), kCodesSlowedEveryAddressLine);
  }
  const RemoteStatus status = host.server->status(port);
  ASSERT_TRUE(status.pairingSlowed);
  EXPECT_TRUE(status.pairingSlowed->newSourcesSlowed);
  EXPECT_EQ(status.pairingSlowed->sources, PairingBudget::kRemembered);
  EXPECT_NE(json::to_compact(status).find(R"(,"sources":1024,"newSourcesSlowed":true})"), std::string::npos)
      << json::to_compact(status);

  // Once the shared turns are paid back, a client at a new address pairs with the code.
  clock.advance(rate.spacing * static_cast<std::int64_t>(turns));
  Peer later("127.0.0.42", port);
  ASSERT_TRUE(later.send(pair_line(code, "After the guessing")));
  EXPECT_TRUE(later.line_of("paired"));
}

// The soft descriptor limit of this process, lowered for one test and given back after it.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
  SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// The descriptors this process holds, the listing's own not counted.
std::size_t open_descriptors() {
  const std::size_t listed = testkit::open_descriptors().size();
  return listed == 0 ? 0 : listed - 1;
}

// A child process that holds `kConnections` idle connections to the server (two per address)
// and reports, over a pipe, how many of them the server closed within the patience limit once
// no more than `still_open` were left. It ends when the parent closes its end of `hold`.
class IdleFlood {
 public:
  static constexpr int kConnections = 1200;

  IdleFlood(std::uint16_t port, int still_open) {
    int report[2];
    int hold[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    // Everything the child uses exists before the fork: it makes only system calls.
    std::vector<sockaddr_in> from(kConnections);
    for (int i = 0; i < kConnections; ++i) {
      from[static_cast<std::size_t>(i)].sin_family = AF_INET;
      ::inet_pton(AF_INET, flood_address(4, i / 2).c_str(), &from[static_cast<std::size_t>(i)].sin_addr);
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    std::vector<pollfd> fds(kConnections);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      // This process holds more than the parent's lowered limit allows.
      (void)support::raise_descriptor_limit();
      int open = 0;
      for (int i = 0; i < kConnections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto& local = from[static_cast<std::size_t>(i)];
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
          ::_exit(2);
        }
        fds[static_cast<std::size_t>(i)] = pollfd{fd, POLLIN, 0};
        ++open;
      }
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (open > still_open && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (pollfd& p : fds) {
          if (p.fd < 0 || p.revents == 0) continue;
          char byte = 0;
          if (::read(p.fd, &byte, 1) <= 0) {
            ::close(p.fd);
            p.fd = -1;
            --open;
          }
        }
      }
      const int closed = kConnections - open;
      (void)::write(report[1], &closed, sizeof closed);
      char ignored = 0;
      (void)::read(hold[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    report_ = report[0];
    hold_ = hold[1];
  }
  ~IdleFlood() { end(); }
  IdleFlood(const IdleFlood&) = delete;
  IdleFlood& operator=(const IdleFlood&) = delete;

  // How many connections the server closed; none when the child failed.
  std::optional<int> closed_by_server() {
    pollfd p{report_, POLLIN, 0};
    int closed = 0;
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(2 * kPatience).count())) != 1 ||
        ::read(report_, &closed, sizeof closed) != sizeof closed) {
      return std::nullopt;
    }
    return closed;
  }
  // Lets the child go (its connections close with it) and waits for it.
  void end() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (report_ >= 0) ::close(report_);
    report_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int hold_ = -1;
};

TEST(RemoteFlood, IdleConnectionsLeaveTheSettingsSaveAndAPairedPhoneWorkingAtADesktopsLimit) {
  SoftDescriptorLimit limit(1024);
  ASSERT_TRUE(limit.ok());
  RemoteServerOptions options = loopback_options();
  // Longer than the test: the flood stays for as long as the test holds it.
  options.pair_timeout = std::chrono::minutes(30);
  Host host(options);
  const std::uint16_t port = host.start();
  Peer phone("127.0.0.43", port);
  phone.send(pair_line(host.code()));
  ASSERT_TRUE(phone.line_of("paired"));

  const auto unpaired_cap = static_cast<int>(options.limits.max_unpaired);
  IdleFlood flood(port, unpaired_cap);
  const std::optional<int> closed = flood.closed_by_server();
  ASSERT_TRUE(closed) << "the flood did not connect";
  const std::size_t held = open_descriptors();
  std::cout << "under " << IdleFlood::kConnections << " idle connections: " << *closed
            << " closed at once, this process holds " << held << " descriptors\n";
  EXPECT_GE(*closed, IdleFlood::kConnections - unpaired_cap);

  auto saved = host.daemon->update_app_settings([](AppSettings& s) { s.uiRateHz = 10; });
  EXPECT_TRUE(saved) << saved.error();
  ASSERT_TRUE(phone.send("{\"type\":\"ping\"}\n"));
  EXPECT_TRUE(phone.line_of("pong"));
  flood.end();
}

}  // namespace
}  // namespace bv::daemon
