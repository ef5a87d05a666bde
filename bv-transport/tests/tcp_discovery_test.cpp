/*
 * Checks how TCP discovery derives the prefix it sweeps, how long a sweep may last and which
 * devices it reports. The sweep tests start listeners on several 127.0.0.x addresses that share
 * one port, then give the sweep that port and the prefix "127.0.0." directly, because a loopback
 * address yields no prefix of its own. The listeners must exist before the discovery object is
 * built, since the port comes from them. Results are compared both with the expected list and with
 * what the listeners saw.
 */
#include "bv/transport/tcp_discovery.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "bv/testkit/fake_controller.hpp"
#include "bv/testkit/loopback.hpp"
#include "bv/testkit/run_awaitable.hpp"
#include "loopback_controllers.hpp"

namespace bv::transport {
namespace {

using namespace std::chrono_literals;
using testkit::run_awaitable;

struct PrefixCase {
  std::string address;
  // Holds the first three octets with the trailing dot, so a host number can be appended to it;
  // nullopt means the address gives nothing to sweep.
  std::optional<std::string> prefix;
};

class PrivatePrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrivatePrefix, ClassifiesTheLocalAddress) {
  const auto& c = GetParam();
  EXPECT_EQ(private_prefix(asio::ip::make_address(c.address)), c.prefix) << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrivatePrefix,
    ::testing::Values(PrefixCase{"192.168.1.20", "192.168.1."}, PrefixCase{"192.168.0.1", "192.168.0."},
                      PrefixCase{"10.1.2.3", "10.1.2."}, PrefixCase{"10.255.255.254", "10.255.255."},
                      PrefixCase{"172.16.0.1", "172.16.0."}, PrefixCase{"172.31.255.1", "172.31.255."},
                      PrefixCase{"172.15.0.9", std::nullopt}, PrefixCase{"172.32.0.1", std::nullopt},
                      PrefixCase{"192.169.1.1", std::nullopt}, PrefixCase{"191.168.1.1", std::nullopt},
                      PrefixCase{"11.0.0.1", std::nullopt}, PrefixCase{"169.254.3.4", std::nullopt},
                      PrefixCase{"127.0.0.1", std::nullopt}, PrefixCase{"8.8.4.4", std::nullopt},
                      PrefixCase{"0.0.0.0", std::nullopt}, PrefixCase{"::1", std::nullopt},
                      PrefixCase{"fd00::1", std::nullopt}, PrefixCase{"::ffff:192.168.1.2", std::nullopt}));

TEST(LocalPrefix, TheRoutingLookupReadsTheLocalAddressOfTheRoute) {
  // Only loopback is asked here; nothing is sent either way.
  const auto local = route_local_address(asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.9"), 80));
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(local->is_loopback());
  EXPECT_EQ(private_prefix(*local), std::nullopt);
}

// Covers values below, on and above the floor. Zero is raised to 2 s like any short duration; it
// does not mean "no limit".
TEST(OuterTimeout, IsTheDurationButAtLeastTwoSeconds) {
  EXPECT_EQ(outer_timeout(400ms), 2s);
  EXPECT_EQ(outer_timeout(2s), 2s);
  EXPECT_EQ(outer_timeout(2500ms), 2500ms);
  EXPECT_EQ(outer_timeout(0ns), 2s);
}

TEST(TcpDiscovery, WithoutAPrefixItIsUnavailableAndFindsNothing) {
  asio::io_context io;
  TcpDiscovery discovery(std::nullopt);
  EXPECT_EQ(discovery.kind(), core::TransportKind::Tcp);
  EXPECT_FALSE(discovery.is_available());
  EXPECT_EQ(discovery.port(), 3411);
  auto found = run_awaitable(io, discovery.discover(400ms));
  // Having no prefix is a success with an empty list, not an error.
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->empty());
}

TEST(TcpDiscovery, FindsControllersOnLoopbackInHostOrder) {
  auto fakes = test_support::controllers_on_one_port({"127.0.0.40", "127.0.0.7"});
  ASSERT_TRUE(fakes.has_value()) << fakes.error();
  const auto port = fakes->port;
  asio::io_context io;
  TcpDiscovery discovery("127.0.0.", TcpSweepOptions{port});
  EXPECT_TRUE(discovery.is_available());
  auto found = run_awaitable(io, discovery.discover(400ms));
  ASSERT_TRUE(found.has_value());
  const auto at = [&](const std::string& ip) {
    core::DiscoveredDevice d;
    d.address = ip + ":" + std::to_string(port);
    d.transport = core::TransportKind::Tcp;
    d.label = "Borvane Controller (" + d.address + ")";
    d.likelyBorvane = true;
    return d;
  };
  EXPECT_EQ(*found, (std::vector<core::DiscoveredDevice>{at("127.0.0.7"), at("127.0.0.40")}));
  // A probe opens and closes a connection and sends nothing.
  for (const auto& fake : fakes->controllers) {
    EXPECT_TRUE(fake->wait_for_connections(1));
    // The disconnect is awaited before received() is read, because only an ended connection can
    // bring no further bytes.
    EXPECT_TRUE(fake->wait_for_disconnect());
    EXPECT_TRUE(fake->received().empty());
  }
}

TEST(TcpDiscovery, AnAddressInUseIsListedWithoutBeingProbed) {
  auto fakes = test_support::controllers_on_one_port({"127.0.0.7", "127.0.0.40"});
  ASSERT_TRUE(fakes.has_value()) << fakes.error();
  // Written in the same "ip:port" form that discovery uses for the addresses it reports.
  const std::string in_use = "127.0.0.7:" + std::to_string(fakes->port);
  asio::io_context io;
  TcpDiscovery discovery("127.0.0.", TcpSweepOptions{fakes->port}, {in_use});
  auto found = run_awaitable(io, discovery.discover(0ns));
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 2U);
  EXPECT_EQ((*found)[0].address, in_use);
  EXPECT_EQ((*found)[0].label, "Borvane Controller (" + in_use + ")");
  EXPECT_EQ((*found)[1].address, "127.0.0.40:" + std::to_string(fakes->port));
  // No connection reached host 7, so its entry can only come from the in-use list; host 40 was
  // really connected to.
  EXPECT_EQ(fakes->controllers[0]->connections(), 0U);
  EXPECT_TRUE(fakes->controllers[1]->wait_for_connections(1));
}

TEST(TcpDiscovery, NeverProbesHostNumbersZeroAnd255) {
  // Host 255 listens as well, so its absence from the result shows that it was skipped and not
  // merely silent. Hosts 1 and 254 are the two ends of the swept range.
  auto fakes = test_support::controllers_on_one_port({"127.0.0.255", "127.0.0.254", "127.0.0.1"});
  ASSERT_TRUE(fakes.has_value()) << fakes.error();
  asio::io_context io;
  TcpDiscovery discovery("127.0.0.", TcpSweepOptions{fakes->port});
  auto found = run_awaitable(io, discovery.discover(0ns));
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 2U);
  EXPECT_EQ((*found)[0].address, "127.0.0.1:" + std::to_string(fakes->port));
  EXPECT_EQ((*found)[1].address, "127.0.0.254:" + std::to_string(fakes->port));
  EXPECT_EQ(fakes->controllers[0]->connections(), 0U);
}

TEST(TcpDiscovery, WhenTheOuterTimeOutPassesTheControllersFoundSoFarAreKept) {
  // Host 3 never answers (its accept queue is full) and its probe would wait far longer than
  // the outer time-out; hosts 7 and 40 answer at once.
  auto full = testkit::FullBacklogListener::open("127.0.0.3");
  ASSERT_TRUE(full.has_value()) << full.error();
  auto fakes = test_support::controllers_on_one_port({"127.0.0.7", "127.0.0.40"}, full->port());
  ASSERT_TRUE(fakes.has_value()) << fakes.error();
  asio::io_context io;
  // With a probe wait of 60 s, host 3 cannot finish by itself, so the sweep has to be cut off
  // while that probe is still pending.
  TcpDiscovery discovery("127.0.0.", TcpSweepOptions{full->port(), 60s, 2s});
  auto found = run_awaitable(io, discovery.discover(400ms));
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 2U);
  EXPECT_EQ((*found)[0].address, "127.0.0.7:" + std::to_string(full->port()));
  EXPECT_EQ((*found)[1].address, "127.0.0.40:" + std::to_string(full->port()));
}

// The answer is a plain bool, so a refused connection and an address that cannot be used look the
// same to the caller.
TEST(TcpProbe, ReportsOnlyAnAcceptedConnection) {
  asio::io_context io;
  auto fake = testkit::FakeController::listen_tcp();
  ASSERT_TRUE(fake.has_value()) << fake.error();
  auto closed = testkit::ClosedLoopbackPort::open();
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(run_awaitable(io, probe_tcp((*fake)->address(), 5s)));
  EXPECT_FALSE(run_awaitable(io, probe_tcp(closed->address(), 5s)));
  EXPECT_FALSE(run_awaitable(io, probe_tcp("localhost:3411", 5s)));  // not an IPv4 address
  EXPECT_FALSE(run_awaitable(io, probe_tcp("127.0.0.1", 5s)));
  // 99999 does not fit a 16-bit port, whose largest value is 65535.
  EXPECT_FALSE(run_awaitable(io, probe_tcp("127.0.0.1:99999", 5s)));
}

}  // namespace
}  // namespace bv::transport
