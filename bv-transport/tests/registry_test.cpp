/*
 * Checks how the searches for controllers are chosen, run side by side, merged and logged, and how
 * a found device becomes a transport. The first tests hand made-up discoveries to discover_with,
 * which leaves results, faults and timing in the test's hands. The later ones build the real
 * discoveries from settings that replace the serial port list and the network prefix, and let them
 * find fake controllers on loopback. Those tests turn Bluetooth off through the environment before
 * the discoveries are made, so the machine's own hardware has no say in the result.
 */
#include "bv/transport/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/core/log.hpp"
#include "bv/testkit/fake_controller.hpp"
#include "bv/testkit/run_awaitable.hpp"
#include "bv/transport/serial_transport.hpp"
#include "bv/transport/tcp_transport.hpp"
#include "loopback_controllers.hpp"
#include "discovered_labels.hpp"

namespace bv::transport {

using namespace bv::serial;
namespace {

using namespace std::chrono_literals;
using core::TransportKind;
using testkit::run_awaitable;

// The address is built from the label before the label is moved away; the other order would leave
// nothing dependable to build it from.
core::DiscoveredDevice entry(TransportKind kind, std::string label, bool likely,
                             std::optional<std::int16_t> rssi = std::nullopt) {
  core::DiscoveredDevice d;
  d.address = "addr-" + label;
  d.transport = kind;
  d.label = std::move(label);
  d.likelyBorvane = likely;
  d.rssi = rssi;
  return d;
}

// A discovery with fixed results, recording whether it was searched.
class FixedDiscovery final : public DeviceDiscovery {
 public:
  // Fails returns an error as a backend is meant to, while Throws lets an exception out of the
  // coroutine. The merge has to survive both.
  enum class Outcome { Entries, Fails, Throws };

  // The counter is shared because the discovery itself is moved into the search and is out of the
  // test's reach afterwards.
  FixedDiscovery(TransportKind kind, std::vector<core::DiscoveredDevice> entries,
                 std::shared_ptr<std::atomic<int>> searches, bool available = true,
                 Outcome outcome = Outcome::Entries)
      : kind_(kind),
        entries_(std::move(entries)),
        searches_(std::move(searches)),
        available_(available),
        outcome_(outcome) {}

  TransportKind kind() const override { return kind_; }
  bool is_available() const override { return available_; }
  // Counts the search before choosing the outcome, so a failing one counts too. The duration is
  // ignored and the result is there at once. As this is a coroutine, the exception reaches whoever
  // awaits it, not the caller that creates it.
  asio::awaitable<TransportResult<std::vector<core::DiscoveredDevice>>> discover(
      std::chrono::nanoseconds) override {
    ++*searches_;
    if (outcome_ == Outcome::Throws) throw std::runtime_error("backend fault");
    if (outcome_ == Outcome::Fails) {
      co_return std::unexpected(TransportError{error::Bluetooth{"adapter is powered off"}});
    }
    co_return entries_;
  }

 private:
  TransportKind kind_;
  std::vector<core::DiscoveredDevice> entries_;
  std::shared_ptr<std::atomic<int>> searches_;
  bool available_;
  Outcome outcome_;
};

using bv::transport::testing::labels;

// Every test gets a new fixture, so the count starts at zero each time.
class Registry : public ::testing::Test {
 protected:
  // All discoveries made here add to the one counter, so its value is the sum over the backends of
  // a test.
  std::unique_ptr<DeviceDiscovery> fixed(TransportKind kind,
                                         std::vector<core::DiscoveredDevice> entries,
                                         bool available = true,
                                         FixedDiscovery::Outcome outcome =
                                             FixedDiscovery::Outcome::Entries) {
    return std::make_unique<FixedDiscovery>(kind, std::move(entries), searches, available, outcome);
  }

  // The backends are given in registration order and the kinds in the order asked for. The two are
  // separate, and the ordering tests depend on that. The 1500 ms is not waited for by fixed
  // discoveries, but it does show in the log.
  std::vector<core::DiscoveredDevice> run(std::vector<std::unique_ptr<DeviceDiscovery>> backends,
                                          std::vector<TransportKind> kinds) {
    return run_awaitable(io, discover_with(std::move(backends), 1500ms, std::move(kinds)));
  }

  asio::io_context io;
  std::shared_ptr<std::atomic<int>> searches = std::make_shared<std::atomic<int>>(0);
};

// Likely entries come first whichever backend found them. Within each group plain byte order
// holds, so capitals precede small letters: B (0x42), C (0x43), then b (0x62), and Zeta before
// aardvark. A label that is the beginning of another, as Borvane is here, comes before it.
TEST_F(Registry, LikelyControllersComeFirstThenLabelsByteByByte) {
  std::vector<std::unique_ptr<DeviceDiscovery>> b;
  b.push_back(fixed(TransportKind::Serial, {entry(TransportKind::Serial, "aardvark", false),
                                            entry(TransportKind::Serial, "CH340 (/dev/cu.wchusbserial1)", true)}));
  b.push_back(fixed(TransportKind::Tcp, {entry(TransportKind::Tcp, "Borvane Controller (10.0.0.7:3411)", true),
                                         entry(TransportKind::Tcp, "Borvane", true),
                                         entry(TransportKind::Tcp, "borvane", true),
                                         entry(TransportKind::Tcp, "Zeta", false)}));
  EXPECT_EQ(labels(run(std::move(b), {TransportKind::Serial, TransportKind::Tcp})),
            (std::vector<std::string>{"Borvane", "Borvane Controller (10.0.0.7:3411)",
                                      "CH340 (/dev/cu.wchusbserial1)", "borvane", "Zeta",
                                      "aardvark"}));
}

// All four compare equal, so only a stable order gives this result. The kinds are asked for in the
// reverse of the backend order, to show that the request does not decide it.
TEST_F(Registry, EqualEntriesKeepBackendOrderThenEachBackendsOwnOrder) {
  std::vector<std::unique_ptr<DeviceDiscovery>> b;
  // The same label from three backends, and two Bluetooth LE entries ordered by signal.
  b.push_back(fixed(TransportKind::Serial, {entry(TransportKind::Serial, "Borvane", true)}));
  b.push_back(fixed(TransportKind::Ble, {entry(TransportKind::Ble, "Borvane", true, -40),
                                         entry(TransportKind::Ble, "Borvane", true, -80)}));
  b.push_back(fixed(TransportKind::Tcp, {entry(TransportKind::Tcp, "Borvane", true)}));
  const auto merged = run(std::move(b), {TransportKind::Tcp, TransportKind::Ble, TransportKind::Serial});
  ASSERT_EQ(merged.size(), 4U);
  EXPECT_EQ(merged[0].transport, TransportKind::Serial);
  EXPECT_EQ(merged[1].rssi, std::optional<std::int16_t>(-40));
  EXPECT_EQ(merged[2].rssi, std::optional<std::int16_t>(-80));
  EXPECT_EQ(merged[3].transport, TransportKind::Tcp);
}

// One search in all: Serial is named twice but searched once, Ble is asked for but not available,
// and Tcp is available but not asked for.
TEST_F(Registry, OnlyAvailableDiscoveriesOfTheAskedKindsAreSearchedOnce) {
  std::vector<std::unique_ptr<DeviceDiscovery>> b;
  b.push_back(fixed(TransportKind::Serial, {entry(TransportKind::Serial, "s", true)}));
  b.push_back(fixed(TransportKind::Ble, {entry(TransportKind::Ble, "b", true)}, /*available=*/false));
  b.push_back(fixed(TransportKind::Tcp, {entry(TransportKind::Tcp, "t", true)}));
  EXPECT_EQ(labels(run(std::move(b), {TransportKind::Serial, TransportKind::Ble, TransportKind::Serial})),
            std::vector<std::string>{"s"});
  EXPECT_EQ(searches->load(), 1);
}

// An empty list means no kinds at all, not all of them, and no backend is even started.
TEST_F(Registry, AnEmptyKindsListFindsNothing) {
  std::vector<std::unique_ptr<DeviceDiscovery>> b;
  b.push_back(fixed(TransportKind::Serial, {entry(TransportKind::Serial, "s", true)}));
  EXPECT_TRUE(run(std::move(b), {}).empty());
  EXPECT_EQ(searches->load(), 0);
}

// Both troubled backends carry an entry that would show in the result if it were used. The error
// returned by one is logged, the exception of the other is swallowed without a word, and Tcp's
// entry comes through regardless.
TEST_F(Registry, AFailingOrFaultyBackendContributesNothingAndTheOthersStillCount) {
  // The records looked for below are at debug level, so the filter has to let them pass before the
  // search runs.
  log::set_filter(log::Filter::parse("debug"));
  log::Capture capture;
  std::vector<std::unique_ptr<DeviceDiscovery>> b;
  b.push_back(fixed(TransportKind::Serial, {entry(TransportKind::Serial, "s", true)}, true,
                    FixedDiscovery::Outcome::Throws));
  b.push_back(fixed(TransportKind::Ble, {entry(TransportKind::Ble, "b", true)}, true,
                    FixedDiscovery::Outcome::Fails));
  b.push_back(fixed(TransportKind::Tcp, {entry(TransportKind::Tcp, "t", true)}));
  EXPECT_EQ(labels(run(std::move(b), {TransportKind::Serial, TransportKind::Ble, TransportKind::Tcp})),
            std::vector<std::string>{"t"});

  const auto scans = capture.find("scanning for controllers");
  ASSERT_EQ(scans.size(), 1U);
  EXPECT_EQ(scans[0].level, log::Level::Debug);
  EXPECT_EQ(scans[0].field("kinds"), "[Serial, Ble, Tcp]");
  EXPECT_EQ(scans[0].field("duration"), "1500ms");
  const auto failures = capture.find("discovery unavailable: bluetooth is unavailable: adapter is powered off");
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].level, log::Level::Debug);
  EXPECT_EQ(failures[0].field("kind"), "Ble");
  // The faulty backend is not logged.
  EXPECT_EQ(capture.records().size(), 2U);
  // The filter is not part of the fixture and outlasts the test, so it is set again before
  // leaving.
  log::set_filter(log::Filter::parse(""));
}

// Waits (on the runtime) until `other` has started its search too, for at most five seconds.
class RendezvousDiscovery final : public DeviceDiscovery {
 public:
  // Both discoveries of a test must get the same counter, as it is the only way they learn of each
  // other.
  RendezvousDiscovery(TransportKind kind, std::shared_ptr<std::atomic<int>> started)
      : kind_(kind), started_(std::move(started)) {}
  TransportKind kind() const override { return kind_; }
  asio::awaitable<TransportResult<std::vector<core::DiscoveredDevice>>> discover(
      std::chrono::nanoseconds) override {
    // Announces itself before waiting. If each waited first, neither would ever see the other.
    ++*started_;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Up to 5000 waits of 1 ms. Each co_await gives the thread back so that the other search can
    // start; sleeping here would hold up both on a single-threaded io_context.
    for (int i = 0; i < 5000 && started_->load() < 2; ++i) {
      timer.expires_after(1ms);
      // as_tuple returns the wait's error code as a value instead of throwing it, and the loop has
      // no need to look at it.
      co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    std::vector<core::DiscoveredDevice> out;
    if (started_->load() >= 2) out.push_back(entry(kind_, "met the other", true));
    co_return out;
  }

 private:
  TransportKind kind_;
  std::shared_ptr<std::atomic<int>> started_;
};

// Run one after the other, the first search would give up alone with nothing and the second would
// find the count at 2 already, giving one entry. Two entries are possible only if both were under
// way together.
TEST_F(Registry, BackendsSearchConcurrently) {
  auto started = std::make_shared<std::atomic<int>>(0);
  std::vector<std::unique_ptr<DeviceDiscovery>> b;
  b.push_back(std::make_unique<RendezvousDiscovery>(TransportKind::Serial, started));
  b.push_back(std::make_unique<RendezvousDiscovery>(TransportKind::Tcp, started));
  EXPECT_EQ(run(std::move(b), {TransportKind::Serial, TransportKind::Tcp}).size(), 2U);
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // A null value removes the variable for the test. The old value is copied into a string because
  // the memory getenv points to may change with the next setenv. The name is kept as a pointer and
  // must outlive the object, as a literal does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Tells a variable that was not set from one that was set to an empty text: the former is
  // removed again, the latter is put back.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps after another change to it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The order matters beyond this list, since equal entries are merged in backend order.
TEST(RegistryDiscoveries, AreSerialBleTcpInThatOrder) {
  int lookups = 0;
  DiscoverySettings settings;
  settings.tcp_prefix = [&] {
    ++lookups;
    return std::optional<std::string>("127.0.0.");
  };
  ScopedEnv ble_off("BORVANE_DISABLE_BLE", "1");
  const auto list = discoveries(settings);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0]->kind(), TransportKind::Serial);
  EXPECT_EQ(list[1]->kind(), TransportKind::Ble);
  EXPECT_EQ(list[2]->kind(), TransportKind::Tcp);
  EXPECT_TRUE(list[0]->is_available());
  EXPECT_FALSE(list[1]->is_available());
  EXPECT_TRUE(list[2]->is_available());
  // Making the list and asking for its availability took one prefix lookup between them, so the
  // answer is kept and not looked up again.
  EXPECT_EQ(lookups, 1);

  // With no prefix there is no network to sweep, so the TCP discovery is still in the list but
  // says that it is unavailable.
  settings.tcp_prefix = [] { return std::optional<std::string>(); };
  EXPECT_FALSE(discoveries(settings)[2]->is_available());
}

// The addresses name nothing that exists, so a transport could not be had from them if open tried
// to connect.
TEST(RegistryOpen, MakesTheTransportOfTheKindWithoutConnecting) {
  auto serial = open(entry(TransportKind::Serial, "x", true));
  ASSERT_TRUE(serial.has_value());
  EXPECT_EQ((*serial)->kind(), TransportKind::Serial);
  EXPECT_EQ((*serial)->address(), "addr-x");
  // Stops the test on a wrong type before the next line uses the same cast without a check.
  ASSERT_NE(dynamic_cast<SerialTransport*>(serial->get()), nullptr);
  EXPECT_EQ(dynamic_cast<SerialTransport*>(serial->get())->baud(), 921600U);

  auto tcp = open(entry(TransportKind::Tcp, "y", true));
  ASSERT_TRUE(tcp.has_value());
  EXPECT_EQ((*tcp)->kind(), TransportKind::Tcp);
  EXPECT_EQ((*tcp)->address(), "addr-y");

  auto ble = open(entry(TransportKind::Ble, "AA:BB:CC:DD:EE:FF", true));
  ASSERT_TRUE(ble.has_value());
  EXPECT_EQ((*ble)->kind(), TransportKind::Ble);
}

// The kind is known but has no transport, which comes back as an error value with a text and a key
// for the user, and with no remedy to offer.
TEST(RegistryOpen, SppIsUnsupported) {
  auto spp = open(entry(TransportKind::Spp, "z", true));
  ASSERT_FALSE(spp.has_value());
  EXPECT_EQ(spp.error(), TransportError{error::Unsupported{}});
  EXPECT_EQ(spp.error().user_message(), "This connection type is not available on this device.");
  EXPECT_EQ(spp.error().message_key(), "err.transport.unsupportedPlatform");
  EXPECT_FALSE(spp.error().remedy().has_value());
  EXPECT_FALSE(spp.error().remedy_key().has_value());
}

// Real discoveries from end to end, with only their inputs replaced. /dev/ttyS0 is not a USB port
// and is left out. The Arduino is listed first but is not a likely controller, so it ends up
// behind the CH340, and the network controller leads because B sorts before C.
TEST(RegistryDiscover, MergesRealSerialAndTcpSearches) {
  ScopedEnv ble_off("BORVANE_DISABLE_BLE", "1");  // never the machine's own Bluetooth
  auto fakes = test_support::controllers_on_one_port({"127.0.0.7"});
  ASSERT_TRUE(fakes.has_value()) << fakes.error();
  DiscoverySettings settings;
  settings.serial_ports = [] {
    std::vector<ListedPort> ports{
        ListedPort{"/dev/ttyACM3", PortType::Usb, 0x2341, 0x0043, {}, {}, "Arduino Uno"},
        ListedPort{"/dev/ttyS0", PortType::Other, 0, 0, {}, {}, {}},
        ListedPort{"/dev/ttyUSB0", PortType::Usb, 0x1A86, 0x7523, {}, {}, {}},
    };
    return std::expected<std::vector<ListedPort>, std::string>{ports};
  };
  settings.tcp_prefix = [] { return std::optional<std::string>("127.0.0."); };
  // The fake's port was picked at run time from the free ones, so the sweep has to be told which
  // to try.
  settings.tcp.port = fakes->port;
  asio::io_context io;
  const auto found = run_awaitable(
      io, discover(400ms, {TransportKind::Serial, TransportKind::Ble, TransportKind::Tcp}, settings));
  EXPECT_EQ(labels(found),
            (std::vector<std::string>{
                "Borvane Controller (127.0.0.7:" + std::to_string(fakes->port) + ")",
                "CH340 (/dev/ttyUSB0)", "Arduino Uno (/dev/ttyACM3)"}));
}

// The fake would be found if the sweep ran, so an empty result and zero connections together show
// that it did not. The prefix is still looked up once, when the discovery is made.
TEST(RegistryDiscover, ATcpDiscoveryThatIsNotAskedForIsMadeButDoesNotSearch) {
  ScopedEnv ble_off("BORVANE_DISABLE_BLE", "1");
  auto fakes = test_support::controllers_on_one_port({"127.0.0.7"});
  ASSERT_TRUE(fakes.has_value()) << fakes.error();
  int lookups = 0;
  DiscoverySettings settings;
  settings.serial_ports = [] { return std::expected<std::vector<ListedPort>, std::string>{}; };
  settings.tcp_prefix = [&] {
    ++lookups;
    return std::optional<std::string>("127.0.0.");
  };
  settings.tcp.port = fakes->port;
  asio::io_context io;
  const auto found =
      run_awaitable(io, discover(400ms, {TransportKind::Serial, TransportKind::Ble}, settings));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(fakes->controllers[0]->connections(), 0U);
}

// A fake controller on the controller port of a loopback /24 of its own (127.x.y.0/24, x from
// 100 to 199, where no other test listens or sweeps), so that a link can name it without a port.
struct OnTheControllerPort {
  std::string prefix;  // "127.x.y."
  std::unique_ptr<testkit::FakeController> fake;  // at prefix + "77"
};

// The port is fixed, so a clash can only be avoided by choosing another address. Up to 20 random
// networks are tried: a random 250 gives 100 + 250 % 100 = 150, hence 127.150.y.77. If all are
// taken, the error of the last attempt is returned.
std::expected<OnTheControllerPort, std::string> controller_on_the_controller_port() {
  std::random_device random;
  std::string last_error;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string prefix =
        "127." + std::to_string(100 + random() % 100) + "." + std::to_string(random() % 256) + ".";
    auto fake = testkit::FakeController::listen_tcp({}, prefix + "77", kControllerTcpPort);
    if (fake) return OnTheControllerPort{prefix, std::move(*fake)};
    last_error = fake.error();
  }
  return std::unexpected(last_error);
}

// The sweep covers the linked controller's own address, so the link is left alone only if the
// search recognises it from settings.linked. The two spellings check that addresses are compared
// by what they mean and not letter by letter.
TEST(RegistryDiscover, ASearchBesideALinkGivenAnotherWayLeavesTheLinkAloneAndListsItOnce) {
  ScopedEnv ble_off("BORVANE_DISABLE_BLE", "1");
  auto placed = controller_on_the_controller_port();
  ASSERT_TRUE(placed.has_value()) << placed.error();
  const std::string prefix = placed->prefix;
  testkit::FakeController& fake = *placed->fake;
  // Without the port (3411 then), and with it written with a leading zero.
  std::size_t connections = 0;
  for (const std::string& given : {prefix + "77", prefix + "77:03411"}) {
    SCOPED_TRACE(given);
    asio::io_context io;
    TcpTransport link(given);
    ASSERT_TRUE(run_awaitable(io, link.connect()).has_value());
    // The client's connect can finish before the fake has accepted, so the count is waited for. It
    // runs on over both rounds: 1 in the first, 2 in the second.
    ASSERT_TRUE(fake.wait_for_connections(++connections));

    DiscoverySettings settings;
    settings.serial_ports = [] { return std::expected<std::vector<ListedPort>, std::string>{}; };
    settings.tcp_prefix = [prefix] { return std::optional<std::string>(prefix); };
    core::DiscoveredDevice linked;
    linked.address = given;
    linked.transport = TransportKind::Tcp;
    // The search is given the address exactly as the link was given it, without tidying it first.
    settings.linked = {linked};
    const auto found = run_awaitable(io, discover(400ms, {TransportKind::Tcp}, settings));

    ASSERT_EQ(found.size(), 1U);
    // The entry keeps the address as it was given, so it can be matched with the link, while the
    // label shows the plain form with port 3411 in both rounds.
    EXPECT_EQ(found[0].address, given);
    EXPECT_EQ(found[0].label, "Borvane Controller (" + prefix + "77:3411)");
    EXPECT_EQ(fake.connections(), connections) << "the search reached out to the linked controller";
    EXPECT_TRUE(fake.connected());
    ASSERT_TRUE(run_awaitable(io, link.disconnect()).has_value());
    // The next round must start with no connection left, or connected() could be answering for the
    // old link.
    ASSERT_TRUE(fake.wait_for_disconnect());
  }
}

}  // namespace
}  // namespace bv::transport
