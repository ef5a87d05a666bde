/*
 * Pins the exact bytes of requests and responses exchanged with an ESP ROM loader, and the helpers
 * around them: chip lookup by magic value, chip name spelling, MAC text and timeout scaling. The
 * tests pass literal bytes and numbers to free functions and compare whole results, so they need
 * no device and share no state. Multi-byte fields are little-endian on the wire, so expected bytes
 * run in the opposite order to the hex numbers they stand for.
 */
#include "bv/firmware/rom_protocol.hpp"

#include <gtest/gtest.h>

#include "bv/firmware/esp_chip.hpp"
#include "bv/firmware/rom_client.hpp"

namespace bv::firmware::rom {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RomProtocol, ChecksumIsXorSeededWith0xEF) {
  EXPECT_EQ(checksum({}), 0xEFu);
  const Bytes data{0x01, 0x02, 0xFF};
  // The running value goes 0xEF, 0xEE, 0xEC and ends at 0x13.
  EXPECT_EQ(checksum(data), 0xEFu ^ 0x01 ^ 0x02 ^ 0xFF);
}

TEST(RomProtocol, RequestLayout) {
  const Bytes payload{0xAA, 0xBB, 0xCC};
  // The third argument lands in bytes 4 to 7 as given; it is not computed from the payload. Bytes
  // 2 and 3 hold the payload length, 3.
  EXPECT_EQ(encode_request(Command::FlashData, payload, 0x12345678),
            (Bytes{0x00, 0x03, 0x03, 0x00, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC}));
  const Bytes sync = sync_payload();
  ASSERT_EQ(sync.size(), 36u);
  EXPECT_EQ((Bytes{sync.begin(), sync.begin() + 4}), (Bytes{0x07, 0x07, 0x12, 0x20}));
  EXPECT_TRUE(std::all_of(sync.begin() + 4, sync.end(), [](auto b) { return b == 0x55; }));
}

TEST(RomProtocol, ResponseDecoding) {
  // READ_REG answer: value 0x00F01D83, four status bytes of success.
  const Bytes ok{0x01, 0x0A, 0x04, 0x00, 0x83, 0x1D, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00};
  const auto r = decode_response(ok);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, 0x0A);
  EXPECT_EQ(r->value, 0x00F01D83u);
  // The length field counts the status bytes too: 4 announced minus 4 of status leaves no data.
  EXPECT_TRUE(r->data.empty());
  EXPECT_EQ(r->status, 0);

  const Bytes failed{0x01, 0x03, 0x04, 0x00, 0, 0, 0, 0, 0x01, 0x07, 0x00, 0x00};
  const auto f = decode_response(failed);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status, 1);
  EXPECT_EQ(f->error, 0x07);
  EXPECT_EQ(error_text(f->error), "0x07 invalid CRC in message");

  // Length 6 is two data bytes plus four status bytes, and the status is taken from the end.
  const Bytes with_data{0x01, 0x13, 0x06, 0x00, 0, 0, 0, 0, 'a', 'b', 0, 0, 0, 0};
  EXPECT_EQ(decode_response(with_data)->data, (Bytes{'a', 'b'}));

  // In order: no bytes, a cut-off header, a wrong direction byte, a length of 5 with only 4 bytes
  // following, and a consistent length of 2 that cannot hold four status bytes.
  for (const Bytes& bad :
       {Bytes{}, Bytes{0x01, 0x08}, Bytes{0x00, 0x0A, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
        Bytes{0x01, 0x0A, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
        Bytes{0x01, 0x0A, 0x02, 0x00, 0, 0, 0, 0, 0, 0}}) {
    EXPECT_FALSE(decode_response(bad)) << bad.size();
  }
}

TEST(EspChip, DetectionTableAndNames) {
  struct Case {
    std::uint32_t magic;
    const char* name;
    const char* normalized;
  };
  const std::vector<Case> cases{
      {0x00F01D83, "ESP32", "esp32"},      {0x000007C6, "ESP32-S2", "esp32s2"},
      {0x00000009, "ESP32-S3", "esp32s3"}, {0x1B31506F, "ESP32-C3", "esp32c3"},
      {0x6921506F, "ESP32-C3", "esp32c3"}, {0x6F51306F, "ESP32-C2", "esp32c2"},
      {0x2CE0806F, "ESP32-C6", "esp32c6"}, {0xD7B73E80, "ESP32-H2", "esp32h2"}};
  for (const auto& c : cases) {
    const EspChip* chip = chip_for_magic(c.magic);
    // Must be an ASSERT, since the lines below dereference the pointer.
    ASSERT_NE(chip, nullptr) << std::hex << c.magic;
    EXPECT_EQ(chip->name, c.name);
    EXPECT_EQ(normalized_chip_name(chip->name), c.normalized);
    // Both spellings read as Espressif writes the chip.
    EXPECT_EQ(display_chip_name(c.normalized), c.name);
    EXPECT_EQ(display_chip_name(chip->name), c.name);
  }
  EXPECT_EQ(chip_for_magic(0xFFF0C101), nullptr);  // ESP8266: not ours
  EXPECT_EQ(chip_for_magic(0), nullptr);
  // A text that names no ESP32 variant is shown as it came.
  for (const std::string_view other : {"unknown", "esp8266", "esp32 s3", "esp32s", "ESP32-S3x", ""}) {
    EXPECT_EQ(display_chip_name(other), other);
  }
  // Case and an underscore are tolerated, while the space in "esp32 s3" above is not.
  EXPECT_EQ(display_chip_name("Esp32_c6"), "ESP32-C6");
  EXPECT_FALSE(chip_for_magic(0x00F01D83)->flash_begin_encryption_word);
  EXPECT_TRUE(chip_for_magic(0x00000009)->flash_begin_encryption_word);
}

TEST(EspChip, MacFromEfuseWords) {
  // The low 16 bits of the second word give the first two bytes, 24:0a; the first word supplies
  // the other four, high byte first.
  EXPECT_EQ(mac_text(0xC4123456, 0x0000240A), "24:0a:c4:12:34:56");
  EXPECT_EQ(mac_text(0xFFFFFFFF, 0xABCDFFFF), "ff:ff:ff:ff:ff:ff");  // upper half ignored
}

TEST(RomTimeouts, ScaleWithSize) {
  using std::chrono::milliseconds;
  // The first argument is the time per MiB, so 4 MiB at 30 s gives 120 s.
  EXPECT_EQ(timeout_for_size(milliseconds(30'000), 4 * 1024 * 1024), milliseconds(120'000));
  // 1 KiB would scale to about 29 ms, so the default timeout acts as a floor.
  EXPECT_EQ(timeout_for_size(milliseconds(30'000), 1024), kDefaultCommandTimeout);
  EXPECT_EQ(timeout_for_size(milliseconds(8'000), 1024 * 1024), milliseconds(8'000));
}

}  // namespace
}  // namespace bv::firmware::rom
