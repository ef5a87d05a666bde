/*
 * Exercises the ROM loader client against a fake bootloader behind a serial port. A session starts
 * the fake in download mode, opens its port at 115200 baud and synchronises, and after that a test
 * can send commands. Results are checked from both sides: what the client returns, and what the
 * fake holds in its registers and flash or notes as protocol errors. Flash commands also need an
 * SPI attach first.
 */
#include "bv/firmware/rom_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bv/firmware/serial_port_link.hpp"
#include "bv/testkit/fake_rom_bootloader.hpp"
#include "forwarding_link.hpp"

namespace bv::firmware {
namespace {

using testkit::FakeRomBootloader;

// A client synchronised with a fake ROM that waits in its loader.
struct RomSession {
  // The order matters: members are destroyed in reverse, so the client goes before the link it was
  // given, and the link before the fake whose port it opened.
  std::unique_ptr<FakeRomBootloader> fake;
  std::unique_ptr<SerialLink> link;
  std::unique_ptr<RomClient> client;
};

// Returns void because the ASSERT macros leave with a plain return. A failed one ends just this
// function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well. The chip argument
// and download mode overwrite what the options held.
void start_session(RomSession& session, testkit::FakeChip chip = testkit::FakeChip::Esp32,
                   testkit::FakeRomOptions options = {}) {
  options.chip = chip;
  options.boot = testkit::FakeBoot::InDownloadMode;
  auto fake = FakeRomBootloader::start(options);
  ASSERT_TRUE(fake) << fake.error();
  session.fake = std::move(*fake);
  auto link = SerialPortLink::open(session.fake->port_path(), 115'200);
  ASSERT_TRUE(link) << link.error().text;
  session.link = std::move(*link);
  session.client = std::make_unique<RomClient>(*session.link);
  ASSERT_TRUE(session.client->sync());
}

class RomClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a body can use both pointers
    // unchecked. They are borrowed from session_ and must not be deleted.
    ASSERT_NO_FATAL_FAILURE(start_session(session_));
    fake_ = session_.fake.get();
    client_ = session_.client.get();
  }

  RomSession session_;
  FakeRomBootloader* fake_ = nullptr;
  RomClient* client_ = nullptr;
};

// An ESP32 ROM answers one sync request with a run of replies. Any left unread would reach the
// host ahead of the answer to the register read.
TEST_F(RomClientTest, SyncAnswersAreDrainedBeforeTheNextCommand) {
  EXPECT_EQ(fake_->count(0x08), 1u);
  const auto magic = client_->read_reg(kCheckMagicRegister);
  ASSERT_TRUE(magic) << magic.error().message;
  EXPECT_EQ(*magic, FakeRomBootloader::kEsp32Magic);
}

TEST_F(RomClientTest, StatusBytesOfAFailedCommandBecomeItsError) {
  ASSERT_TRUE(client_->spi_attach());
  // Announces 0x1000 bytes as four blocks of 0x400.
  ASSERT_TRUE(client_->flash_begin(0x1000, 4, 0x400, 0x10000, false, kDefaultCommandTimeout));
  std::vector<std::uint8_t> payload;
  rom::put_u32(payload, 0x400);
  rom::put_u32(payload, 0);
  rom::put_u32(payload, 0);
  rom::put_u32(payload, 0);
  // The four words above take 16 bytes: the data length, sequence number 0 and two zeros. The
  // resize keeps them and fills the 0x400 data bytes after them with 0xAB.
  payload.resize(16 + 0x400, 0xAB);
  // Sent through command() so that the test can choose the checksum. The ROM's checksum starts at
  // 0xEF and XORs in each data byte; 0x400 equal bytes cancel in pairs and leave 0xEF, so 0x00 is
  // refused.
  const auto bad_sum = client_->command(rom::Command::FlashData, payload, 0x00);
  ASSERT_FALSE(bad_sum);
  EXPECT_EQ(bad_sum.error().message, "FLASH_DATA failed: 0x07 invalid CRC in message");

  const std::vector<std::uint8_t> block(0x400, 0xAB);
  const auto out_of_sequence = client_->flash_data(block, 2);
  ASSERT_FALSE(out_of_sequence);
  EXPECT_EQ(out_of_sequence.error().message, "FLASH_DATA failed: 0x05 received message is invalid");
  // Block 0 is still the one due: neither the bad checksum nor the early block 2 moved the
  // sequence on.
  EXPECT_TRUE(client_->flash_data(block, 0));
}

// The ROM sends the digest as hex text and not as 16 raw bytes, so the client has to decode it
// before it can equal the MD5 computed from the fake's flash.
TEST_F(RomClientTest, FlashMd5ReadsTheRomsHexAnswer) {
  ASSERT_TRUE(client_->spi_attach());
  const auto digest = client_->flash_md5(0x1000, 0x2000, kDefaultCommandTimeout);
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_EQ(*digest, core::md5(fake_->flash(0x1000, 0x2000)));
  // 0x3FF000 plus 0x2000 ends at 0x401000, past the 4 MB mark at 0x400000. The range is refused as
  // a whole, not cut short.
  const auto outside = client_->flash_md5(0x3FF000, 0x2000, kDefaultCommandTimeout);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message,
            "SPI_FLASH_MD5 failed: 0x06 failed to act on received message");
}

TEST_F(RomClientTest, TheRomsSyncAnswerCarriesANonZeroValue) {
  // A zero would be a running stub's answer.
  const auto answer = client_->command(rom::Command::Sync, rom::sync_payload(), 0, kSyncTimeout);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->value, FakeRomBootloader::kSyncValue);
  EXPECT_NE(answer->value, 0u);
}

// FLASH_BEGIN and the digest are asked for with the same arguments before and after the attach, so
// the attach makes the difference. The refusals leave the session usable without a new sync.
TEST_F(RomClientTest, FlashCommandsAreRefusedUntilSpiAttach) {
  const auto begin = client_->flash_begin(0x1000, 4, 0x400, 0x10000, false, kDefaultCommandTimeout);
  ASSERT_FALSE(begin);
  EXPECT_EQ(begin.error().message, "FLASH_BEGIN failed: 0x06 failed to act on received message");
  EXPECT_FALSE(client_->flash_md5(0x1000, 0x1000, kDefaultCommandTimeout));
  EXPECT_FALSE(client_->flash_data(std::vector<std::uint8_t>(0x400, 0xAB), 0));
  ASSERT_TRUE(client_->spi_attach());
  EXPECT_TRUE(client_->flash_begin(0x1000, 4, 0x400, 0x10000, false, kDefaultCommandTimeout));
  EXPECT_TRUE(client_->flash_md5(0x1000, 0x1000, kDefaultCommandTimeout));
}

TEST(FakeRom, AnswersGetSecurityInfoWithItsTwentyBytesOnTheChipsAfterTheEsp32) {
  const std::vector<std::pair<testkit::FakeChip, std::uint32_t>> chips{
      {testkit::FakeChip::Esp32S3, 9},
      {testkit::FakeChip::Esp32C3, 5},
      {testkit::FakeChip::Esp32C6, 13},
      {testkit::FakeChip::Esp32H2, 16},
  };
  for (const auto& [chip, chip_id] : chips) {
    SCOPED_TRACE(chip_id);
    // Built anew in each round, so the fake and port of one chip are gone before the next chip's
    // start.
    RomSession rom;
    ASSERT_NO_FATAL_FAILURE(start_session(rom, chip));
    const auto answer = rom.client->command(rom::Command::GetSecurityInfo, {});
    ASSERT_TRUE(answer) << answer.error().message;
    // flags (u32), flash_crypt_cnt, seven key purposes, chip id (u32), API version (u32), and
    // then the four status bytes.
    ASSERT_EQ(answer->data.size(), 20u);
    // The offsets follow from the layout: 4 bytes of flags, 1 and 7 put the chip id at 12 and the
    // API version at 16. The status is held apart from these twenty bytes.
    EXPECT_EQ(rom::get_u32(answer->data, 0), 0u);
    EXPECT_EQ(answer->data[4], 0u);
    EXPECT_EQ(rom::get_u32(answer->data, 12), chip_id);
    EXPECT_EQ(rom::get_u32(answer->data, 16), FakeRomBootloader::kSecurityApiVersion);
    EXPECT_EQ(answer->status, 0u);
    // Like every request of the ROM's, it takes only what it expects.
    const std::vector<std::uint8_t> extra{1, 2, 3, 4};
    const auto with_data = rom.client->command(rom::Command::GetSecurityInfo, extra);
    ASSERT_FALSE(with_data);
    EXPECT_EQ(with_data.error().rom_error, 0x05);
  }
  // The ESP32's ROM does not know the command.
  RomSession esp32;
  ASSERT_NO_FATAL_FAILURE(start_session(esp32));
  const auto refused = esp32.client->command(rom::Command::GetSecurityInfo, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "GET_SECURITY_INFO failed: 0x05 received message is invalid");
}

TEST_F(RomClientTest, WriteRegWritesThroughItsMaskAndReadRegReadsItBack) {
  constexpr std::uint32_t kRegister = 0x3FF44004;
  ASSERT_TRUE(client_->write_reg(kRegister, 0x12345678));
  EXPECT_EQ(client_->read_reg(kRegister), 0x12345678u);
  // Bits set in the mask come from the value and the others stay: 0x12345678 written with
  // 0xABCD0000 under 0xFFFF0000 becomes 0xABCD5678.
  ASSERT_TRUE(client_->write_reg(kRegister, 0xABCD0000, 0xFFFF0000));
  EXPECT_EQ(client_->read_reg(kRegister), 0xABCD5678u);
  EXPECT_EQ(fake_->register_value(kRegister), 0xABCD5678u);
  // The ROM's chip-detect word is read-only.
  ASSERT_TRUE(client_->write_reg(kCheckMagicRegister, 0));
  EXPECT_EQ(client_->read_reg(kCheckMagicRegister), FakeRomBootloader::kEsp32Magic);

  // One request may carry several entries; one that is not whole entries is refused.
  std::vector<std::uint8_t> two;
  // An entry is four words: address, value, mask and a delay in microseconds.
  for (const std::uint32_t w : {0x3FF44008u, 7u, 0xFFFFFFFFu, 0u, 0x3FF4400Cu, 9u, 0xFFu, 10u}) rom::put_u32(two, w);
  ASSERT_TRUE(client_->command(rom::Command::WriteReg, two));
  EXPECT_EQ(fake_->register_value(0x3FF44008), 7u);
  EXPECT_EQ(fake_->register_value(0x3FF4400C), 9u);
  // An entry takes 16 bytes, so 12 bytes cut the first one short.
  two.resize(12);
  const auto partial = client_->command(rom::Command::WriteReg, two);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message, "WRITE_REG failed: 0x05 received message is invalid");
  // A register the fake is told to refuse.
  RomSession refusing;
  testkit::FakeRomOptions options;
  options.refused_write_register = kRegister;
  ASSERT_NO_FATAL_FAILURE(start_session(refusing, testkit::FakeChip::Esp32, options));
  const auto refused = refusing.client->write_reg(kRegister, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "WRITE_REG failed: 0x06 failed to act on received message");
}

// The same write of 0 is made twice. Without the key it is acknowledged but ignored, which shows
// just by reading the register; once the key is in the protect register it takes effect.
TEST(FakeRom, AWatchdogTakesWritesOnlyWhileItsWriteProtectHoldsTheKey) {
  // The ESP32-S3's RTC watchdog configuration and its write-protect register.
  constexpr std::uint32_t kProtect = 0x600080B0;
  constexpr std::uint32_t kConfig = 0x60008098;
  RomSession rom;
  ASSERT_NO_FATAL_FAILURE(start_session(rom, testkit::FakeChip::Esp32S3));
  EXPECT_EQ(rom.client->read_reg(kConfig), FakeRomBootloader::kRtcWatchdogRunning);
  ASSERT_TRUE(rom.client->write_reg(kConfig, 0));
  EXPECT_EQ(rom.fake->register_value(kConfig), FakeRomBootloader::kRtcWatchdogRunning);
  ASSERT_TRUE(rom.client->write_reg(kProtect, 0x50D83AA1));
  ASSERT_TRUE(rom.client->write_reg(kConfig, 0));
  EXPECT_EQ(rom.fake->register_value(kConfig), 0u);
}

// A port that switches its speed as soon as a CHANGE_BAUDRATE request is written, before its
// answer came.
class SwitchesEarly final : public ForwardingLink {
 public:
  using ForwardingLink::ForwardingLink;
  LinkResult<void> write(std::span<const std::uint8_t> bytes) override {
    // The request has to be written before the switch, or the fake could not read it at its own
    // speed. A failed switch is returned as the result of the write.
    auto written = ForwardingLink::write(bytes);
    // SLIP end byte, then the request's direction and command bytes.
    if (written && bytes.size() > 2 && bytes[2] == static_cast<std::uint8_t>(rom::Command::ChangeBaudrate)) {
      return set_baud(921'600);
    }
    return written;
  }
};

TEST_F(RomClientTest, TheBaudChangeAnswerComesAtTheOldSpeed) {
  // Read at 115200, then both ends at 921600.
  ASSERT_TRUE(client_->change_baud(921'600));
  // This read succeeds if both ends now run at the same speed.
  const auto magic = client_->read_reg(kCheckMagicRegister);
  ASSERT_TRUE(magic) << magic.error().message;
  // The text after << is evaluated just when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(fake_->protocol_errors().empty()) << fake_->protocol_errors().front();

  // A host that switches before reading the answer gets noise, and its next request at the old
  // speed is lost.
  testkit::FakeRomOptions held;
  held.boot = testkit::FakeBoot::InDownloadMode;
  auto other = FakeRomBootloader::start(held);
  ASSERT_TRUE(other) << other.error();
  auto port = SerialPortLink::open((*other)->port_path(), 115'200);
  ASSERT_TRUE(port) << port.error().text;
  // Declared before the client that uses it, so it is destroyed after it.
  SwitchesEarly early(std::move(*port));
  RomClient hasty(early);
  // Passes at 115200, since the wrapper changes nothing until it sees the baud request; the
  // failure below therefore comes from the early switch.
  ASSERT_TRUE(hasty.sync());
  const auto changed = hasty.change_baud(921'600);
  ASSERT_FALSE(changed);
  // The fake sees the host's new speed either while its request is still unread or as it
  // answers; both are the fault of switching early.
  const auto errors = (*other)->protocol_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors.front(),
              testing::AnyOf("a request sent at 921600 baud while the ROM listens at 115200",
                             "the host listened at 921600 baud for an answer sent at 115200"));
}

}  // namespace
}  // namespace bv::firmware
