/*
 * Checks how a raw list of serial ports becomes the device list offered to a user. Ports built by
 * hand go through devices_from_ports, which drops ignored paths, picks a label, flags likely
 * controllers and sorts the result; the tests compare the outcome with fixed labels in a fixed
 * order. The discovery tests wrap the same step in an injected lister and run it on an io_context,
 * covering success, a returned error and a thrown exception. One test asks the real machine for
 * its ports, so it can assert only what holds on any computer.
 */
#include "bv/serial/port_listing.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "bv/testkit/run_awaitable.hpp"
#include "bv/transport/serial_discovery.hpp"
#include "bv/transport/serial_transport.hpp"
#include "discovered_labels.hpp"

namespace bv::transport {

using namespace bv::serial;
namespace {

// Leaving out the product text keeps it as nullopt, which is how a test asks for the label from
// the bridge table instead of the device's own text.
ListedPort usb(std::string path, std::uint16_t vid, std::uint16_t pid,
               std::optional<std::string> product = std::nullopt) {
  ListedPort p;
  p.path = std::move(path);
  p.type = PortType::Usb;
  p.vendor_id = vid;
  p.product_id = pid;
  p.product = std::move(product);
  return p;
}

// Sets no vendor id, product id or product text, so a port made here has only its path to be
// labelled with.
ListedPort of_type(std::string path, PortType type) {
  ListedPort p;
  p.path = std::move(path);
  p.type = type;
  return p;
}

using bv::transport::testing::labels;

// The label is held without the port path; the test appends " (/dev/ttyUSB0)" itself before
// comparing.
struct BridgeCase {
  std::uint16_t vid;
  std::uint16_t pid;
  std::string label;
};

class BridgeTable : public ::testing::TestWithParam<BridgeCase> {};

// A listing alone yields no identity and no signal strength, so those fields must stay empty
// rather than be filled with guesses.
TEST_P(BridgeTable, KnownBridgeWithoutProductTextIsALikelyControllerWithTheTableLabel) {
  const auto& c = GetParam();
  const auto devices = devices_from_ports({usb("/dev/ttyUSB0", c.vid, c.pid)});
  ASSERT_EQ(devices.size(), 1U);
  EXPECT_EQ(devices[0].label, c.label + " (/dev/ttyUSB0)");
  EXPECT_TRUE(devices[0].likelyBorvane);
  EXPECT_EQ(devices[0].address, "/dev/ttyUSB0");
  EXPECT_EQ(devices[0].transport, core::TransportKind::Serial);
  EXPECT_EQ(devices[0].identity, core::DeviceIdentity{});
  EXPECT_FALSE(devices[0].rssi.has_value());
}

// Vendor ids repeat with different product ids, as in 0x10C4 with 0xEA60 and 0xEA70, so a lookup
// by vendor alone would give the wrong label. A bridge added to the table needs a row here to be
// covered.
INSTANTIATE_TEST_SUITE_P(AllBridges, BridgeTable,
                         ::testing::Values(BridgeCase{0x10C4, 0xEA60, "Silicon Labs CP2102"},
                                           BridgeCase{0x10C4, 0xEA70, "Silicon Labs CP2105"},
                                           BridgeCase{0x1A86, 0x7523, "CH340"},
                                           BridgeCase{0x1A86, 0x55D4, "CH9102"},
                                           BridgeCase{0x0403, 0x6001, "FTDI FT232"},
                                           BridgeCase{0x0403, 0x6015, "FTDI FT231X"},
                                           BridgeCase{0x303A, 0x1001, "Espressif USB JTAG"}));

// The ids still decide that the port is likely; the product text changes only the wording in front
// of the path.
TEST(SerialListing, ProductTextReplacesTheTableLabel) {
  const auto devices =
      devices_from_ports({usb("/dev/ttyUSB3", 0x10C4, 0xEA60, "Borvane Controller rev C")});
  ASSERT_EQ(devices.size(), 1U);
  EXPECT_EQ(devices[0].label, "Borvane Controller rev C (/dev/ttyUSB3)");
  EXPECT_TRUE(devices[0].likelyBorvane);
}

// A product text alone does not make a port likely. Without a text or a known id pair the label is
// the bare path, with no parentheses.
TEST(SerialListing, UnknownUsbAndOtherPortsAreListedButNotLikely) {
  const auto devices = devices_from_ports({
      usb("/dev/ttyACM1", 0x2341, 0x0043, "Arduino Uno"),
      usb("/dev/ttyACM2", 0x2341, 0x0043),
      of_type("/dev/ttyPCI0", PortType::Pci),
      of_type("/dev/ttyXR0", PortType::Other),
  });
  ASSERT_EQ(devices.size(), 4U);
  for (const auto& d : devices) EXPECT_FALSE(d.likelyBorvane) << d.label;
  // All four are equally unlikely, so only the label bytes decide the order: '/' (0x2F) comes
  // before 'A' (0x41), which puts the bare paths ahead of the port with a product text.
  EXPECT_EQ(labels(devices), (std::vector<std::string>{"/dev/ttyACM2", "/dev/ttyPCI0",
                                                       "/dev/ttyXR0", "Arduino Uno (/dev/ttyACM1)"}));
}

TEST(SerialListing, IgnoredPathsAndBluetoothPortsAreNeverListed) {
  const auto devices = devices_from_ports({
      usb("/dev/tty.usbserial-0001", 0x10C4, 0xEA60),  // the call-in twin
      usb("/dev/cu.usbserial-0001", 0x10C4, 0xEA60),   // the call-out device is kept
      of_type("/dev/cu.Bluetooth-Incoming-Port", PortType::Other),
      of_type("/dev/cu.Bluetooth-Modem", PortType::Other),
      of_type("/dev/cu.debug-console", PortType::Other),
      of_type("/dev/cu.wlan-debug", PortType::Other),
      of_type("/dev/ttyS0", PortType::Other),
      usb("/dev/ttyS4", 0x1A86, 0x7523),  // even a bridge on an ignored path
      of_type("/dev/rfcomm0", PortType::Bluetooth),
      of_type("/dev/ttyAMA0", PortType::Other),
  });
  // Two of the ten ports survive. The bridge leads because likely ports come first, although '/'
  // would sort before 'S' by label alone.
  EXPECT_EQ(labels(devices), (std::vector<std::string>{"Silicon Labs CP2102 (/dev/cu.usbserial-0001)",
                                                       "/dev/ttyAMA0"}));
}

// Case matters because /dev/ttyS10 and /dev/ttys010 differ only in the case of one letter before
// the digits, yet the first must be hidden and the second kept.
TEST(SerialListing, IgnoredTextsAreCaseSensitive) {
  EXPECT_TRUE(is_ignored_port_path("/dev/ttyS10"));
  EXPECT_FALSE(is_ignored_port_path("/dev/ttys010"));
  EXPECT_FALSE(is_ignored_port_path("/dev/cu.DEBUG-CONSOLE"));
  EXPECT_TRUE(is_ignored_port_path("/dev/tty.anything"));
  EXPECT_FALSE(is_ignored_port_path("/dev/ttyUSB0"));
}

// Upper case sorts before lower case, so "FTDI" (F is 0x46) precedes "ftdi" (f is 0x66); a sort
// that ignored case or followed the locale could differ. The unlikely /dev/ttyZ comes last even
// though its label starts with the lowest byte.
TEST(SerialListing, LikelyFirstThenLabelsByteByByte) {
  auto a = usb("/dev/cu.wchusbserial1", 0x1A86, 0x7523, "same");
  auto b = usb("/dev/cu.wchusbserial2", 0x1A86, 0x7523);
  const auto devices = devices_from_ports({
      of_type("/dev/ttyZ", PortType::Other),
      usb("/dev/ttyUSB1", 0x0403, 0x6001, "ftdi lower"),
      usb("/dev/ttyUSB2", 0x0403, 0x6015),
      b,
      a,
  });
  EXPECT_EQ(labels(devices),
            (std::vector<std::string>{"CH340 (/dev/cu.wchusbserial2)",
                                      "FTDI FT231X (/dev/ttyUSB2)", "ftdi lower (/dev/ttyUSB1)",
                                      "same (/dev/cu.wchusbserial1)", "/dev/ttyZ"}));
}

TEST(SerialDiscovery, ListsThroughTheInjectedListerWhateverTheDuration) {
  asio::io_context io;
  SerialDiscovery discovery([] {
    return std::expected<std::vector<ListedPort>, std::string>{
        std::vector<ListedPort>{usb("/dev/ttyUSB0", 0x303A, 0x1001)}};
  });
  EXPECT_EQ(discovery.kind(), core::TransportKind::Serial);
  EXPECT_TRUE(discovery.is_available());
  // Listing ports is a single query, not a scan over time, so the duration must not matter: zero
  // still finds the port, and an hour must not make the test wait.
  for (auto duration : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::hours(1))}) {
    auto found = testkit::run_awaitable(io, discovery.discover(duration));
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1U);
    EXPECT_EQ((*found)[0].label, "Espressif USB JTAG (/dev/ttyUSB0)");
  }
}

// Both ways a lister can fail, a returned error and an exception, must reach the caller as the
// same kind of error with the original text. An exception must not escape through the awaitable.
TEST(SerialDiscovery, ListingFailureIsAnIoError) {
  asio::io_context io;
  SerialDiscovery failing(
      [] { return std::expected<std::vector<ListedPort>, std::string>{std::unexpected("no sysfs")}; });
  auto found = testkit::run_awaitable(io, failing.discover(std::chrono::milliseconds(400)));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), TransportError{error::Io{"no sysfs"}});

  // The return type is spelled out because a body that only throws would otherwise be deduced to
  // return void and would not fit the lister's signature.
  SerialDiscovery throwing([]() -> std::expected<std::vector<ListedPort>, std::string> {
    throw std::runtime_error("lister crashed");
  });
  found = testkit::run_awaitable(io, throwing.discover(std::chrono::milliseconds(400)));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), TransportError{error::Io{"lister crashed"}});
}

// A lister that holds state of its own (ports on the heap, a shared call count): the blocking
// work must keep it alive and intact while it runs, and the discovery must stay usable after.
TEST(SerialDiscovery, AListerWithStateOfItsOwnIsKeptAliveWhileItRuns) {
  asio::io_context io;
  // Copies of the lambda share this counter through the pointer, so calls made on a copy inside
  // the discovery are still seen here.
  auto calls = std::make_shared<int>(0);
  std::vector<ListedPort> ports{usb("/dev/ttyUSB0", 0x10C4, 0xEA60, "CP2102 USB to UART Bridge"),
                                of_type("/dev/ttyACM3", PortType::Usb)};
  SerialDiscovery discovery([ports, calls]() -> std::expected<std::vector<ListedPort>, std::string> {
    ++*calls;
    return ports;
  });
  for (int round = 1; round <= 3; ++round) {
    auto found = testkit::run_awaitable(io, discovery.discover(std::chrono::milliseconds(400)));
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_EQ(found->size(), 2U);
    // The second port has no ids and is labelled with its path, which would sort first by bytes;
    // it comes second because the known bridge is likely.
    EXPECT_EQ((*found)[0].label, "CP2102 USB to UART Bridge (/dev/ttyUSB0)");
    EXPECT_EQ((*found)[1].address, "/dev/ttyACM3");
    // Exactly one lister call per discover: the count equals the round number, so neither a cached
    // result nor a repeated query would pass.
    EXPECT_EQ(*calls, round);
  }
}

// The near misses are a prefix of the listed path and a longer path that starts with it, so a
// prefix or substring match would fail. When the listing itself fails, the port counts as absent.
TEST(SerialListing, PortExistsComparesWholePaths) {
  const PortLister lister = [] {
    return std::expected<std::vector<ListedPort>, std::string>{
        std::vector<ListedPort>{of_type("/dev/ttyUSB1", PortType::Other)}};
  };
  EXPECT_TRUE(port_exists("/dev/ttyUSB1", lister));
  EXPECT_FALSE(port_exists("/dev/ttyUSB", lister));
  EXPECT_FALSE(port_exists("/dev/ttyUSB10", lister));
  EXPECT_FALSE(port_exists("/dev/ttyUSB1", [] {
    return std::expected<std::vector<ListedPort>, std::string>{std::unexpected("failed")};
  }));
}

TEST(SerialListing, TheComputersOwnListingWorks) {
  // Whatever ports this machine has, listing must not fail, and none of them may be ignored.
  const auto ports = enumerate_ports();
  ASSERT_TRUE(ports.has_value()) << ports.error();
  // The loop may run zero times on a machine without ports; the test then checks only that the
  // listing succeeded.
  for (const auto& d : devices_from_ports(*ports)) EXPECT_FALSE(is_ignored_port_path(d.address));
}

}  // namespace
}  // namespace bv::transport
