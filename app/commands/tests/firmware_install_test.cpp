// Installing firmware through the commands: the USB flash through the fake ROM bootloader on a
// pseudo-terminal, with the fake controller over loopback TCP as the controller that was
// connected before, and the wireless update against the fake controller.

#include <fmt/format.h>

#include "bv/core/device_json.hpp"
#include "bv/protocol/message.hpp"
#include "bv/testkit/fake_controller.hpp"
#include "bv/testkit/fake_rom_bootloader.hpp"
#include "command_rig.hpp"
#include "firmware_files.hpp"

namespace bv::app::commands::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRecoveryRemedy =
    "Your controller may need to be put into update mode by hand. Open the recovery steps below.";
// The fake controller reports itself as an "ESP32-S3"; its images carry chip id 9. Its ROM waits
// in its loader already: the pseudo-terminal has no control lines to reset it with.
constexpr std::uint16_t kS3 = 9;
testkit::FakeRomOptions s3_rom() {
  testkit::FakeRomOptions options;
  options.chip = testkit::FakeChip::Esp32S3;
  options.boot = testkit::FakeBoot::InDownloadMode;
  return options;
}

constexpr std::string_view kBootloaderChosen =
    "That file is your controller's bootloader, not its firmware. Choose the firmware file instead: the application "
    "image or the complete flash image, not bootloader.bin.";
constexpr std::string_view kNotLaidOut =
    "That file begins with your controller's bootloader, but it is not laid out as a complete flash image. Choose the "
    "application image instead, or the complete flash image that holds the bootloader, the partition table and the "
    "application.";

// Files that begin with the board's bootloader and are no complete image: its region read back
// from the flash, and the bootloader with other bytes behind it.
std::vector<std::uint8_t> bootloader_read_back() {
  const auto bootloader = testkit::bootloader_image(kS3);
  return testkit::joined(bootloader, std::vector<std::uint8_t>(0x8000 - bootloader.size(), 0xFF));
}
std::vector<std::uint8_t> bootloader_and_more() {
  return testkit::joined(testkit::bootloader_image(kS3), testkit::pattern(0x2000, 9));
}
// Files laid out from flash address 0x0 for the ESP32: its bootloader's region read back, and an
// application merged where the bootloader belongs.
std::vector<std::uint8_t> esp32_read_back() {
  auto b = testkit::merged_image(0, {{0x1000, testkit::bootloader_image(0)}});
  b.resize(0x8000, 0xFF);
  return b;
}
std::vector<std::uint8_t> application_at_0x1000() {
  return testkit::merged_image(0, {{0x1000, testkit::application_from_segments(0, "2.0.0")},
                                   {0x8000, testkit::partition_table(testkit::default_partitions())}});
}
constexpr std::string_view kNoBootloader =
    "That file is laid out like a complete flash image, but it holds no bootloader where your controller starts "
    "one, so your controller could not start from it. Choose the application image instead, or the complete flash "
    "image that holds the bootloader, the partition table and the application.";
// An image for a chip the chip table does not name (chip id 23 is the ESP32-C5).
constexpr std::string_view kUnnamedChip =
    "That firmware is built for another chip (chip id 23), but your controller is an ESP32-S3.";

const bv::daemon::ControlMode kTelemetry{bv::daemon::control::Telemetry{}};
const bv::daemon::ControlMode kDisabled{bv::daemon::control::Disabled{}};

// Connects the fake controller through the command, so it is remembered as the last one.
void connect(CommandRig& rig, const testkit::FakeController& fake) {
  const std::string args = "{\"device\":" + bv::json::to_compact(fake.device()) + "}";
  ASSERT_EQ(rig.call("connect_device", args), Reply::ok("null"));
  ASSERT_TRUE(wait_for_connection(rig, core::ConnectionState::Connected));
}

std::string flash_args(const fs::path& image, const std::string& port) {
  return nlohmann::json{{"path", image.string()}, {"port", port}, {"eraseAll", false}}.dump();
}

std::vector<std::string> phases(const std::vector<CommandRig::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    const std::string phase = nlohmann::json::parse(e.payload).at("phase");
    if (out.empty() || out.back() != phase) out.push_back(phase);
  }
  return out;
}

bool has_diagnostic(CommandRig& rig, std::string_view level, std::string_view message) {
  for (const auto& e : rig.daemon->diagnostics().events()) {
    if (e.level == level && e.source == "firmware" && e.message == message) return true;
  }
  return false;
}

class FirmwareInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = testkit::FakeController::listen_tcp();
    ASSERT_TRUE(fake) << fake.error();
    controller = std::move(*fake);
    rig.daemon->set_control_mode_local(kTelemetry);
  }

  CommandRig rig;
  std::unique_ptr<testkit::FakeController> controller;
};

TEST_F(FirmwareInstall, AUsbFlashMutesWritesResumesRemembersThePortAndReconnectsToIt) {
  connect(rig, *controller);
  auto rom = testkit::FakeRomBootloader::start(s3_rom()).value();
  const auto image = application_image(6000, kS3);
  const fs::path file = write_bytes(rig.folder.path() / "app.bin", image);

  const auto started = Clock::now();
  ASSERT_EQ(rig.call("flash_firmware", flash_args(file, rom->port_path())), Reply::ok("null"));

  // Written where an application image goes, and verified.
  EXPECT_EQ(rom->flash(0x20000, image.size()), image);
  EXPECT_TRUE(rom->protocol_errors().empty());
  // The running connection was closed before the port was touched.
  EXPECT_TRUE(controller->wait_for_disconnect());

  const auto events = rig.recorded_events();
  ASSERT_FALSE(events.empty());
  // Nothing could restart the board through a port without control lines: "done" says so.
  EXPECT_EQ(phases(events), (std::vector<std::string>{"connecting", "detected", "writing", "verifying", "done"}));
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "bv://progress");
    EXPECT_EQ(e.mode, kDisabled) << "the wind was on during " << e.payload;
  }
  EXPECT_EQ(nlohmann::json::parse(events.back().payload).at("phase"), "done");
  EXPECT_EQ(nlohmann::json::parse(events.back().payload).at("detail").at("resetByHand"), true);
  EXPECT_EQ(rig.daemon->control_mode(), kTelemetry);
  EXPECT_TRUE(has_diagnostic(rig, "info", "firmware installed over USB"));
  EXPECT_FALSE(FIRMWARE_OPERATION.held());

  const auto settings = rig.daemon->app_settings();
  EXPECT_EQ(settings.lastDeviceAddress, rom->port_path());
  EXPECT_EQ(settings.lastDeviceTransport, core::TransportKind::Serial);

  // The flashed port is connected again, not before the delay.
  ASSERT_TRUE(eventually([&] {
    const auto state = rig.daemon->devices().state();
    return state.connection != core::ConnectionState::Disconnected && state.transport == core::TransportKind::Serial;
  }));
  EXPECT_GE(Clock::now() - started, 1500ms);
  EXPECT_EQ(controller->connections(), 1u);
}

TEST_F(FirmwareInstall, AFailedFlashReportsItAndReconnectsThePreviousController) {
  connect(rig, *controller);
  const fs::path file = write_bytes(rig.folder.path() / "app.bin", application_image(4096, kS3));
  struct Case {
    std::string name;
    std::function<std::string()> port;  // the port to flash; sets up what it needs
    std::string message;
    bool recovery;
  };
  std::unique_ptr<testkit::FakeRomBootloader> silent;
  const std::string gone = "/dev/bv-no-such-port";
  const std::vector<Case> cases = {
      {"a missing port", [&] { return gone; }, gone + " could not be opened. Another program may be using it.", false},
      {"a board that never answers in its bootloader",
       [&] {
         testkit::FakeRomOptions options = s3_rom();
         options.behaviour = testkit::FakeBehaviour::Silent;
         silent = testkit::FakeRomBootloader::start(options).value();
         return silent->port_path();
       },
       "Borvane could not put your controller into update mode.", true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(rig.mutex);
      rig.events.clear();
    }
    const std::string port = c.port();
    const auto started = Clock::now();
    const Reply reply = rig.call("flash_firmware", flash_args(file, port));
    ASSERT_EQ(reply.kind, Reply::Kind::CommandError) << reply.text;
    const nlohmann::json error = parsed(reply);
    EXPECT_EQ(error.at("message"), c.message);
    if (c.recovery) {
      EXPECT_EQ(error.at("remedy"), kRecoveryRemedy);
    } else {
      EXPECT_TRUE(error.at("remedy").is_null());
    }
    ASSERT_TRUE(error.at("detail").is_string());
    EXPECT_TRUE(has_diagnostic(rig, "error", error.at("detail").get<std::string>()));

    const auto events = rig.recorded_events();
    ASSERT_FALSE(events.empty());
    const nlohmann::json last = nlohmann::json::parse(events.back().payload);
    EXPECT_EQ(last.at("phase"), "failed");
    EXPECT_EQ(last.at("detail").at("message"), c.message);
    EXPECT_EQ(last.at("detail").at("recovery"), c.recovery);
    EXPECT_EQ(rig.daemon->control_mode(), kTelemetry);

    // The controller from before comes back; the remembered one stays as it was.
    EXPECT_TRUE(controller->wait_for_connections(i + 2, std::chrono::duration_cast<std::chrono::milliseconds>(kReplyDeadline)));
    EXPECT_GE(Clock::now() - started, 1500ms);
    EXPECT_EQ(rig.daemon->app_settings().lastDeviceAddress, controller->address());
    ASSERT_TRUE(wait_for_connection(rig, core::ConnectionState::Connected));
  }
}

TEST_F(FirmwareInstall, RefusedFlashesTouchNeitherTheWindNorTheConnection) {
  connect(rig, *controller);
  auto rom = testkit::FakeRomBootloader::start(s3_rom()).value();
  const fs::path good = write_bytes(rig.folder.path() / "app.bin", application_image(4096, kS3));
  const fs::path not_firmware = write_bytes(rig.folder.path() / "notes.bin", std::vector<std::uint8_t>(64, 'x'));
  const fs::path plain_file = write_bytes(rig.folder.path() / "port.txt", std::vector<std::uint8_t>(8, 'p'));

  struct Case {
    std::string name;
    std::string args;
    std::string message;
    bool hold_permit = false;
  };
  const std::vector<Case> cases = {
      {"another flash holds the permit", flash_args(good, rom->port_path()), "A firmware update is already running.", true},
      {"a file as the port", flash_args(good, plain_file.string()), plain_file.string() + " is not a serial port."},
      {"a folder as the port", flash_args(good, rig.folder.path().string()), rig.folder.path().string() + " is not a serial port."},
      {"an image for another chip", flash_args(write_bytes(rig.folder.path() / "esp32.bin", application_image(4096, 0)), rom->port_path()),
       "That firmware is built for an ESP32 board, but your controller is an ESP32-S3."},
      {"not firmware", flash_args(not_firmware, rom->port_path()),
       "That file is not an ESP32 firmware image. Choose a .bin file built for the Borvane controller."},
      {"a missing file", flash_args(rig.folder.path() / "missing.bin", rom->port_path()), "That firmware file could not be read."},
      {"the board's bootloader", flash_args(write_bytes(rig.folder.path() / "bootloader.bin", testkit::bootloader_image(kS3)), rom->port_path()),
       std::string(kBootloaderChosen)},
      {"an older bootloader, without its descriptor",
       flash_args(write_bytes(rig.folder.path() / "old-bootloader.bin", testkit::bootloader_image(kS3, false)), rom->port_path()),
       std::string(kBootloaderChosen)},
      {"the bootloader's region read back",
       flash_args(write_bytes(rig.folder.path() / "boot.bin", bootloader_read_back()), rom->port_path()),
       std::string(kBootloaderChosen)},
      {"the bootloader with other bytes behind it",
       flash_args(write_bytes(rig.folder.path() / "odd.bin", bootloader_and_more()), rom->port_path()),
       std::string(kNotLaidOut)},
      {"an ESP32's bootloader region read back from 0x0",
       flash_args(write_bytes(rig.folder.path() / "esp32-boot.bin", esp32_read_back()), rom->port_path()),
       std::string(kBootloaderChosen)},
      {"an application where the bootloader belongs",
       flash_args(write_bytes(rig.folder.path() / "app-at-0x1000.bin", application_at_0x1000()), rom->port_path()),
       std::string(kNoBootloader)},
      {"an image for a chip without a name",
       flash_args(write_bytes(rig.folder.path() / "c5.bin", application_image(4096, 23)), rom->port_path()),
       std::string(kUnnamedChip)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FirmwarePermit::Held> held = c.hold_permit ? FIRMWARE_OPERATION.try_acquire() : std::nullopt;
    const Reply reply = rig.call("flash_firmware", c.args);
    held.reset();
    ASSERT_EQ(reply.kind, Reply::Kind::CommandError) << reply.text;
    EXPECT_EQ(parsed(reply).at("message"), c.message);
  }
  EXPECT_TRUE(rig.recorded_events().empty());
  EXPECT_EQ(rig.daemon->control_mode(), kTelemetry);
  EXPECT_TRUE(controller->connected());
  EXPECT_EQ(controller->connections(), 1u);
  EXPECT_TRUE(rom->requests().empty());
  // The file used as a port was not written to.
  EXPECT_EQ(fs::file_size(plain_file), 8u);
}

// The controller as it names its chip, connected through the command.
void connect_as(CommandRig& rig, testkit::FakeController& fake, const std::string& chip) {
  testkit::FakeIdentity identity;
  identity.chip = chip;
  fake.set_identity(identity);
  ASSERT_EQ(rig.call("disconnect_device"), Reply::ok("null"));
  connect(rig, fake);
  ASSERT_EQ(rig.daemon->devices().state().identity.value().chip, chip);
}

TEST_F(FirmwareInstall, TheControllersChipMatchesItsImagesHoweverItIsWritten) {
  const auto s3_image = application_image(3000, kS3);
  const fs::path s3 = write_bytes(rig.folder.path() / "s3.bin", s3_image);
  const fs::path esp32 = write_bytes(rig.folder.path() / "esp32.bin", application_image(3000, 0));
  const fs::path plain_file = write_bytes(rig.folder.path() / "port.txt", std::vector<std::uint8_t>(8, 'p'));
  const auto message_of = [&](std::string_view command, const std::string& args) {
    return parsed(rig.call(command, args)).at("message").get<std::string>();
  };
  for (const std::string chip : {"ESP32-S3", "esp32s3", "ESP32S3"}) {
    SCOPED_TRACE(chip);
    connect_as(rig, *controller, chip);
    // However the controller writes its chip, the message names both chips one way.
    const std::string wrong_board = "That firmware is built for an ESP32 board, but your controller is an ESP32-S3.";

    // USB: the image passes the chip check and is refused only for the port that is no port.
    EXPECT_EQ(message_of("flash_firmware", flash_args(s3, plain_file.string())), plain_file.string() + " is not a serial port.");
    EXPECT_EQ(message_of("flash_firmware", flash_args(esp32, plain_file.string())), wrong_board);

    // Wireless: the image goes over and is verified.
    EXPECT_EQ(message_of("install_firmware_ota", nlohmann::json{{"path", esp32.string()}}.dump()), wrong_board);
    controller->clear_received();
    ASSERT_EQ(rig.call("install_firmware_ota", nlohmann::json{{"path", s3.string()}}.dump()), Reply::ok("null"));
    ASSERT_TRUE(eventually([&] { return controller->ota_verified() && !rig.daemon->devices().ota_running(); }));
    EXPECT_EQ(controller->ota_image(), s3_image);
  }
  EXPECT_TRUE(rig.recorded_events().empty());
  EXPECT_EQ(fs::file_size(plain_file), 8u);
}

TEST_F(FirmwareInstall, AWirelessUpdateSendsTheImageInChunksOf512OverTcpAndTheWindComesBack) {
  connect(rig, *controller);
  const auto image = application_image(3000, kS3);  // the fake controller is an ESP32-S3
  const fs::path file = write_bytes(rig.folder.path() / "app.bin", image);
  ASSERT_EQ(rig.call("install_firmware_ota", nlohmann::json{{"path", file.string()}}.dump()), Reply::ok("null"));
  EXPECT_FALSE(FIRMWARE_OPERATION.held());

  ASSERT_TRUE(eventually([&] { return controller->ota_verified(); }));
  EXPECT_EQ(controller->ota_image(), image);
  const auto chunks = controller->received_of<protocol::OtaChunk>();
  ASSERT_EQ(chunks.size(), 6u);  // 5 x 512 + 440
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].data.size(), i + 1 < chunks.size() ? 512u : 440u) << i;
  }
  // Off while the transfer ran, back to telemetry once the link reported the end.
  ASSERT_TRUE(eventually([&] { return rig.daemon->control_mode() == kTelemetry && !rig.daemon->devices().ota_running(); }));
}

TEST_F(FirmwareInstall, WhileAWirelessUpdateRunsThePermitIsFreeButFlashingAndCheckingAreRefused) {
  // The controller takes the whole image but never reports the verification, so the update
  // stays running while the test looks.
  controller->set_responder([](const protocol::Message& message) -> std::optional<testkit::Reaction> {
    if (std::holds_alternative<protocol::OtaEnd>(message)) return testkit::Reaction{};
    return std::nullopt;
  });
  connect(rig, *controller);
  const fs::path file = write_bytes(rig.folder.path() / "app.bin", application_image(2048, kS3));
  ASSERT_EQ(rig.call("install_firmware_ota", nlohmann::json{{"path", file.string()}}.dump()), Reply::ok("null"));
  ASSERT_TRUE(controller->wait_for<protocol::OtaEnd>().has_value());
  EXPECT_FALSE(FIRMWARE_OPERATION.held());
  ASSERT_TRUE(rig.daemon->devices().ota_running());
  EXPECT_EQ(rig.daemon->control_mode(), kDisabled);

  auto rom = testkit::FakeRomBootloader::start(s3_rom()).value();
  const Reply flash = rig.call("flash_firmware", flash_args(file, rom->port_path()));
  EXPECT_EQ(parsed(flash).at("message"), "A firmware update is already running.");
  const Reply check = rig.call("check_firmware_update", R"({"manifestUrl":"https://127.0.0.1:1/manifest.json"})");
  EXPECT_EQ(parsed(check).at("message"), "A firmware update is already running.");
  const Reply again = rig.call("install_firmware_ota", nlohmann::json{{"path", file.string()}}.dump());
  EXPECT_EQ(parsed(again).at("message"), "A firmware update is already running.");
  EXPECT_EQ(rig.daemon->control_mode(), kDisabled);
  EXPECT_TRUE(rom->requests().empty());
  EXPECT_TRUE(rig.recorded_events().empty());
}

TEST_F(FirmwareInstall, WirelessRefusalsComeBeforeTheWindIsMuted) {
  const fs::path app = write_bytes(rig.folder.path() / "app.bin", application_image(2048, kS3));
  const fs::path full = write_bytes(rig.folder.path() / "app-full.bin", complete_image(0x20000 + 0x800, kS3));
  const auto install = [&](const fs::path& file) {
    return parsed(rig.call("install_firmware_ota", nlohmann::json{{"path", file.string()}}.dump()));
  };

  // No controller.
  nlohmann::json error = install(app);
  EXPECT_EQ(error.at("message"), "Your controller is not connected.");
  EXPECT_EQ(error.at("remedy"), "Connect it on the Controller page, then try again.");

  // A complete image is for USB only.
  connect(rig, *controller);
  error = install(full);
  EXPECT_EQ(error.at("message"), "That is a complete flash image, which cannot be installed wirelessly.");
  EXPECT_EQ(error.at("remedy"),
            "Wireless updates need the application image \u2014 the file without `-full` in its name. A complete "
            "image can only be written over USB.");
  // An image for another chip.
  error = install(write_bytes(rig.folder.path() / "esp32.bin", application_image(2048, 0)));
  EXPECT_EQ(error.at("message"), "That firmware is built for an ESP32 board, but your controller is an ESP32-S3.");
  EXPECT_EQ(rig.daemon->control_mode(), kTelemetry);
  // The controller's bootloader, with or without its descriptor and digest, or another chip's, or
  // its region read back.
  for (const auto& bootloader : {testkit::bootloader_image(kS3), testkit::bootloader_image(kS3, false, true),
                                 testkit::bootloader_image(0, false), bootloader_read_back()}) {
    error = install(write_bytes(rig.folder.path() / "bootloader.bin", bootloader));
    EXPECT_EQ(error.at("message"), kBootloaderChosen);
    EXPECT_NE(error.at("detail").get<std::string>().find("second-stage bootloader of an esp32"), std::string::npos) << error.dump();
  }
  // The bootloader with other bytes behind it.
  error = install(write_bytes(rig.folder.path() / "odd.bin", bootloader_and_more()));
  EXPECT_EQ(error.at("message"), kNotLaidOut);
  // Images for chips the chip table does not name (the ESP32-C5 and ESP32-P4), with and without
  // their descriptor.
  for (const std::uint16_t chip_id : {23, 18}) {
    for (const auto& image : {application_image(2048, chip_id), testkit::application_from_segments(chip_id, "", "", false)}) {
      error = install(write_bytes(rig.folder.path() / "other-chip.bin", image));
      EXPECT_EQ(error.at("message"), fmt::format("That firmware is built for another chip (chip id {}), but your "
                                                 "controller is an ESP32-S3.", chip_id));
    }
  }
  // Laid out from 0x0 with no bootloader at 0x1000.
  error = install(write_bytes(rig.folder.path() / "app-at-0x1000.bin", application_at_0x1000()));
  EXPECT_EQ(error.at("message"), kNoBootloader);
  // A complete image whose partition table its project moved to 0x9000.
  error = install(write_bytes(rig.folder.path() / "moved-full.bin", testkit::merged_with_table_at(kS3, 0x0, 0x9000, 0x10000)));
  EXPECT_EQ(error.at("message"), "That is a complete flash image, which cannot be installed wirelessly.");
  EXPECT_EQ(rig.daemon->control_mode(), kTelemetry);

  // A controller without wireless updates.
  testkit::FakeIdentity identity;
  identity.device_features = protocol::kFeatureSixOutputs;
  controller->set_identity(identity);
  ASSERT_EQ(rig.call("disconnect_device"), Reply::ok("null"));
  connect(rig, *controller);
  error = install(app);
  EXPECT_EQ(error.at("message"), "This controller does not support updates over its live connection.");
  EXPECT_EQ(error.at("remedy"), "Install current firmware once via USB to enable wireless updates.");
  EXPECT_EQ(rig.daemon->control_mode(), kTelemetry);
  EXPECT_TRUE(controller->received_of<protocol::OtaBegin>().empty());
}

}  // namespace
}  // namespace bv::app::commands::testing
