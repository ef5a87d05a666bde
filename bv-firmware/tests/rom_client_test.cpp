#include "bv/firmware/rom_client.hpp"

#include <gtest/gtest.h>

#include "bv/firmware/serial_port_link.hpp"
#include "bv/testkit/fake_rom_bootloader.hpp"

namespace bv::firmware {
namespace {

using testkit::FakeRomBootloader;

class RomClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = FakeRomBootloader::start();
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
  const auto digest = client_->flash_md5(0x1000, 0x2000, kDefaultCommandTimeout);
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_EQ(*digest, core::md5(fake_->flash(0x1000, 0x2000)));
  const auto outside = client_->flash_md5(0x3FF000, 0x2000, kDefaultCommandTimeout);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message,
            "SPI_FLASH_MD5 failed: 0x06 failed to act on received message");
}

}  // namespace
}  // namespace bv::firmware
