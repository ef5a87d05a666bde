#include "bv/firmware/rom_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bv/firmware/serial_port_link.hpp"
#include "bv/testkit/fake_rom_bootloader.hpp"
#include "forwarding_link.hpp"

namespace bv::firmware {
namespace {

using testkit::FakeRomBootloader;

class RomClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::FakeRomOptions held;
    held.boot = testkit::FakeBoot::InDownloadMode;
    auto fake = FakeRomBootloader::start(held);
    ASSERT_TRUE(fake) << fake.error();
    fake_ = std::move(*fake);
    auto link = SerialPortLink::open(fake_->port_path(), 115'200);
    ASSERT_TRUE(link) << link.error().text;
    link_ = std::move(*link);
    client_ = std::make_unique<RomClient>(*link_);
    ASSERT_TRUE(client_->sync());
  }

  std::unique_ptr<FakeRomBootloader> fake_;
  std::unique_ptr<SerialLink> link_;
  std::unique_ptr<RomClient> client_;
};

TEST_F(RomClientTest, SyncAnswersAreDrainedBeforeTheNextCommand) {
  EXPECT_EQ(fake_->count(0x08), 1u);
  const auto magic = client_->read_reg(kCheckMagicRegister);
  ASSERT_TRUE(magic) << magic.error().message;
  EXPECT_EQ(*magic, FakeRomBootloader::kEsp32Magic);
}

TEST_F(RomClientTest, StatusBytesOfAFailedCommandBecomeItsError) {
  ASSERT_TRUE(client_->spi_attach());
  ASSERT_TRUE(client_->flash_begin(0x1000, 4, 0x400, 0x10000, false, kDefaultCommandTimeout));
  std::vector<std::uint8_t> payload;
  rom::put_u32(payload, 0x400);
  rom::put_u32(payload, 0);
  rom::put_u32(payload, 0);
  rom::put_u32(payload, 0);
  payload.resize(16 + 0x400, 0xAB);
  const auto bad_sum = client_->command(rom::Command::FlashData, payload, 0x00);
  ASSERT_FALSE(bad_sum);
  EXPECT_EQ(bad_sum.error().message, "FLASH_DATA failed: 0x07 invalid CRC in message");

  const std::vector<std::uint8_t> block(0x400, 0xAB);
  const auto out_of_sequence = client_->flash_data(block, 2);
  ASSERT_FALSE(out_of_sequence);
  EXPECT_EQ(out_of_sequence.error().message, "FLASH_DATA failed: 0x05 received message is invalid");
  EXPECT_TRUE(client_->flash_data(block, 0));
}

TEST_F(RomClientTest, FlashMd5ReadsTheRomsHexAnswer) {
  ASSERT_TRUE(client_->spi_attach());
  const auto digest = client_->flash_md5(0x1000, 0x2000, kDefaultCommandTimeout);
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_EQ(*digest, core::md5(fake_->flash(0x1000, 0x2000)));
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

// A port that switches its speed as soon as a CHANGE_BAUDRATE request is written, before its
// answer came.
class SwitchesEarly final : public ForwardingLink {
 public:
  using ForwardingLink::ForwardingLink;
  LinkResult<void> write(std::span<const std::uint8_t> bytes) override {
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
  const auto magic = client_->read_reg(kCheckMagicRegister);
  ASSERT_TRUE(magic) << magic.error().message;
  EXPECT_TRUE(fake_->protocol_errors().empty()) << fake_->protocol_errors().front();

  // A host that switches before reading the answer gets noise, and its next request at the old
  // speed is lost.
  testkit::FakeRomOptions held;
  held.boot = testkit::FakeBoot::InDownloadMode;
  auto other = FakeRomBootloader::start(held);
  ASSERT_TRUE(other) << other.error();
  auto port = SerialPortLink::open((*other)->port_path(), 115'200);
  ASSERT_TRUE(port) << port.error().text;
  SwitchesEarly early(std::move(*port));
  RomClient hasty(early);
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
