#include "bv/firmware/image.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bv/core/digest.hpp"
#include "bv/firmware/flasher.hpp"
#include "bv/testkit/firmware_images.hpp"

namespace bv::firmware {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 32> field_of(std::string_view text, std::uint8_t fill = 0x00) {
  std::array<std::uint8_t, 32> f;
  f.fill(fill);
  std::memcpy(f.data(), text.data(), std::min<std::size_t>(text.size(), 32));
  return f;
}

// An application image: header with the chip id, then (when asked) the descriptor.
Bytes app_image(std::size_t size, std::uint16_t chip_id,
                std::optional<std::array<std::uint8_t, 32>> version = std::nullopt,
                std::optional<std::array<std::uint8_t, 32>> project = std::nullopt) {
  Bytes b(size, 0x11);
  b[0] = 0xE9;
  if (size >= 14) {
    b[12] = static_cast<std::uint8_t>(chip_id & 0xFF);
    b[13] = static_cast<std::uint8_t>(chip_id >> 8);
  }
  if (version || project) {
    const std::uint32_t magic = 0xABCD5432;
    for (int i = 0; i < 4; ++i) b[32 + i] = static_cast<std::uint8_t>(magic >> (8 * i));
    if (version) std::memcpy(&b[48], version->data(), 32);
    if (project) std::memcpy(&b[80], project->data(), 32);
  }
  return b;
}

// A complete flash image in the ESP32 layout, cut or padded to `size`: 0xFF fill, the bootloader
// of `chip_id` at 0x1000, a partition table at 0x8000 whose application lies at 0x20000, and
// there an application with its descriptor.
Bytes complete_image(std::size_t size, std::uint16_t chip_id) {
  const std::vector<testkit::Partition> partitions{{0x00, 0x00, 0x20000, 0x100000, "factory"}};
  Bytes b = testkit::merged_image(0, {{0x1000, testkit::bootloader_image(chip_id)},
                                      {0x8000, testkit::partition_table(partitions)},
                                      {0x20000, app_image(128, chip_id, field_of("2.1.0"), field_of("borvane-controller"))}});
  b.resize(size, 0xFF);
  return b;
}

ImageError error_of(const Bytes& b, std::optional<std::string_view> expected = std::nullopt) {
  auto r = inspect(b, expected);
  EXPECT_FALSE(r.has_value());
  return r ? ImageError{image_error::Empty{}} : r.error();
}

TEST(ImageInspect, ApplicationImageWithDescriptor) {
  const Bytes b = app_image(4096, 9, field_of("1.4.2"), field_of("borvane-controller"));
  const auto info = inspect(b, std::nullopt);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->chip, "esp32s3");
  EXPECT_EQ(info->chip_id, 9);
  EXPECT_FALSE(info->complete);
  EXPECT_EQ(info->kind_label(), "Application only");
  EXPECT_EQ(info->size, 4096u);
  EXPECT_EQ(info->version, "1.4.2");
  EXPECT_EQ(info->project, "borvane-controller");
  EXPECT_EQ(info->sha256, core::lower_hex(core::sha256(b)));
}

TEST(ImageInspect, CompleteImageReadsTheApplicationDescriptor) {
  const Bytes b = complete_image(0x20000 + 4096, 0);
  const auto info = inspect(b, "esp32");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_TRUE(info->complete);
  EXPECT_EQ(info->kind_label(), "Complete flash image");
  EXPECT_EQ(info->chip, "esp32");
  EXPECT_EQ(info->version, "2.1.0");
  EXPECT_EQ(info->project, "borvane-controller");
}

TEST(ImageInspect, CompleteImagesAreRecognisedInTheirChipsLayout) {
  // The ESP32 keeps its bootloader at 0x1000 behind blank flash; the ESP32-S3 and -C3 at 0x0,
  // where the image starts like an application but holds a partition table at 0x8000.
  for (const std::uint16_t chip_id : {0, 9, 5}) {
    SCOPED_TRACE(chip_id);
    const Bytes image = testkit::complete_image(0x20000 + 0x800, chip_id);
    EXPECT_EQ(image[0] == 0xE9, chip_id != 0);
    const auto info = inspect(image, chip_name(chip_id));
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_TRUE(info->complete);
    EXPECT_EQ(info->chip, chip_name(chip_id));
    EXPECT_EQ(info->chip_id, chip_id);
    EXPECT_EQ(write_offset(*info), 0x0u);
    EXPECT_EQ(info->kind_label(), "Complete flash image");
    // From the application the partition table names, not from the bootloader.
    EXPECT_EQ(info->version, "1.2.3");
    EXPECT_EQ(info->project, "borvane-controller");
    // The complete image's size limit, beyond the application's.
    EXPECT_TRUE(inspect(testkit::complete_image(kMaxCompleteImageSize, chip_id), std::nullopt));
    EXPECT_EQ(error_of(testkit::complete_image(kMaxCompleteImageSize + 1, chip_id)),
              ImageError{image_error::TooLarge{kMaxCompleteImageSize + 1}});
  }
  // A complete ESP32-S3 image of 1.9 MB is larger than any application image.
  const auto large = inspect(testkit::complete_image(1'900'000, 9), "ESP32-S3");
  ASSERT_TRUE(large) << large.error().text();
  EXPECT_TRUE(large->complete);
}

TEST(ImageInspect, TheDescriptorComesFromTheFirstApplicationPartition) {
  // Factory application at 0x10000.
  const Bytes factory = testkit::complete_image(0x20000, 9, 0x10000);
  EXPECT_EQ(inspect(factory, std::nullopt)->version, "1.2.3");
  // An ota_0 partition counts as well.
  Bytes ota = factory;
  ota[0x8000 + 32 + 3] = 0x10;
  EXPECT_EQ(inspect(ota, std::nullopt)->version, "1.2.3");
  // Another application subtype (ota_1) is not the first application: no partition named, so
  // the application is looked for at 0x20000, where this image has none.
  Bytes ota1 = factory;
  ota1[0x8000 + 32 + 3] = 0x11;
  const auto fallback = inspect(ota1, std::nullopt);
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->complete);
  EXPECT_FALSE(fallback->version);
  // A table naming no application: the one at 0x20000.
  Bytes data_only = testkit::complete_image(0x20000 + 0x800, 9);
  data_only[0x8000 + 32 + 2] = 0x01;
  EXPECT_EQ(inspect(data_only, std::nullopt)->version, "1.2.3");
}

TEST(ImageInspect, ApplicationImagesStayApplicationImages) {
  // An ESP32-S3 application without a partition table at 0x8000, and an ESP32 application that
  // happens to hold the table's magic there (an ESP32 never starts a complete image at 0x0).
  Bytes esp32 = app_image(0x9000, 0);
  esp32[0x8000] = 0xAA;
  esp32[0x8001] = 0x50;
  for (const Bytes& image : {app_image(0x9000, 9), esp32}) {
    const auto info = inspect(image, std::nullopt);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_FALSE(info->complete);
    EXPECT_EQ(write_offset(*info), 0x20000u);
  }
  EXPECT_EQ(error_of(app_image(kMaxApplicationImageSize + 1, 9)),
            ImageError{image_error::TooLarge{kMaxApplicationImageSize + 1}});
}

TEST(ImageInspect, ASecondStageBootloaderIsRefused) {
  // Bootloaders of the chips, as ESP-IDF builds them (every segment in internal RAM), with the
  // bootloader descriptor of recent versions and without it, with and without a SHA-256.
  for (const std::uint16_t chip_id : {0, 9, 5, 2, 12, 13, 16}) {
    for (const bool with_descriptor : {true, false}) {
      for (const bool sha256 : {false, true}) {
        SCOPED_TRACE(testing::Message() << "chip id " << chip_id << ", descriptor " << with_descriptor
                                        << ", SHA-256 " << sha256);
        const Bytes bootloader = testkit::bootloader_image(chip_id, with_descriptor, sha256);
        const std::string chip(chip_name(chip_id));
        EXPECT_EQ(error_of(bootloader), ImageError{image_error::BootloaderImage{chip}});
        EXPECT_EQ(error_of(bootloader, chip), ImageError{image_error::BootloaderImage{chip}});
      }
    }
  }
  // Padded to a boundary behind its checksum, it is still only the bootloader.
  const Bytes padded = testkit::joined(testkit::bootloader_image(9), Bytes(16, 0x00));
  EXPECT_EQ(error_of(padded), ImageError{image_error::BootloaderImage{"esp32s3"}});
  const ImageError e = error_of(testkit::bootloader_image(9), "ESP32-S3");
  EXPECT_EQ(e.text(), "this is the second-stage bootloader of an esp32s3, not an application image");
  EXPECT_EQ(e.user_message(),
            "That file is your controller's bootloader, not its firmware. Choose the firmware file "
            "instead: the application image or the complete flash image, not bootloader.bin.");
}

TEST(ImageInspect, AFileWithoutDescriptorThatIsNoBootloaderStaysAnApplication) {
  Bytes short_by_one = testkit::bootloader_image(9);
  short_by_one.pop_back();
  Bytes sha_missing = testkit::bootloader_image(9, true, true);
  sha_missing.resize(sha_missing.size() - 32);
  Bytes unknown_chip = testkit::bootloader_image(1);
  Bytes too_many_segments = testkit::bootloader_image(9);
  too_many_segments[1] = 17;
  const std::vector<std::pair<std::string_view, Bytes>> cases{
      // Segments that do not parse: the crafted images of our own tests.
      {"pattern after the header", app_image(0x3000, 9)},
      // An application maps part of itself from flash, descriptor or not.
      {"application without descriptor", testkit::application_from_segments(9, "", "", false)},
      {"ESP32 application without descriptor", testkit::application_from_segments(0, "", "", false)},
      {"C6 application without descriptor", testkit::application_from_segments(13, "", "", false)},
      {"segments end one byte after the file", short_by_one},
      {"SHA-256 announced but missing", sha_missing},
      {"chip whose memory is not known", unknown_chip},
      {"more segments than an image may have", too_many_segments},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto info = inspect(bytes, std::nullopt);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_FALSE(info->complete);
    EXPECT_EQ(write_offset(*info), 0x20000u);
    EXPECT_FALSE(info->version);
  }
  // With its descriptor, an application built from segments carries its version.
  const auto app = inspect(testkit::application_from_segments(5, "3.0.1", "fans"), "ESP32-C3");
  ASSERT_TRUE(app) << app.error().text();
  EXPECT_FALSE(app->complete);
  EXPECT_EQ(app->version, "3.0.1");
  EXPECT_EQ(app->project, "fans");
}

TEST(ImageInspect, AnApplicationIsAnApplicationWhateverLiesAt0x8000) {
  // An application whose bytes at 0x8000 read AA 50, even as a whole table, goes to 0x20000.
  for (const std::uint16_t chip_id : {9, 5, 0}) {
    SCOPED_TRACE(chip_id);
    Bytes magic_only = testkit::application_image(0x9000, chip_id);
    magic_only[0x8000] = 0xAA;
    magic_only[0x8001] = 0x50;
    Bytes whole_table = testkit::application_image(0x9000, chip_id);
    const Bytes table = testkit::partition_table(testkit::default_partitions());
    std::copy(table.begin(), table.end(), whole_table.begin() + 0x8000);
    std::copy(table.begin(), table.end(), whole_table.begin() + 0x7000);
    for (const Bytes& image : {magic_only, whole_table}) {
      const auto info = inspect(image, chip_name(chip_id));
      ASSERT_TRUE(info) << info.error().text();
      EXPECT_FALSE(info->complete);
      EXPECT_EQ(write_offset(*info), 0x20000u);
      EXPECT_EQ(info->version, "1.2.3");
    }
  }
}

TEST(ImageInspect, ACompleteImageNeedsAWellFormedPartitionTable) {
  // The start of an ESP32-S3 flash: its bootloader at 0x0, then the bytes at 0x8000.
  const auto flash_with = [](const Bytes& at_0x8000) {
    return testkit::merged_image(0, {{0x0, testkit::bootloader_image(9)},
                                     {0x8000, at_0x8000},
                                     {0x10000, testkit::application_from_segments(9, "2.0.0")}});
  };
  const auto entries = [](const std::vector<testkit::Partition>& partitions, const Bytes& end) {
    return testkit::joined(testkit::partition_entries(partitions), end);
  };
  const testkit::Partition app{0x00, 0x00, 0x10000, 0x100000, "factory"};
  const testkit::Partition nvs{0x01, 0x02, 0x9000, 0x6000, "nvs"};
  const testkit::Partition custom{0x40, 0x00, 0x110000, 0x10000, "mine"};
  const testkit::Partition unknown_type{0x3F, 0x00, 0x110000, 0x10000, "odd"};
  const Bytes blank(32, 0xFF);
  const Bytes md5_entry = [] {
    Bytes e(32, 0xFF);
    e[0] = e[1] = 0xEB;
    return e;
  }();
  Bytes zeros(32, 0x00);
  Bytes blank_but_one = blank;
  blank_but_one[31] = 0x00;
  struct Case {
    std::string_view name;
    Bytes table;
    bool complete;
  };
  const std::vector<Case> cases{
      {"ended by 0xFF fill", entries({nvs, app}, blank), true},
      {"ended by the MD5 entry", testkit::partition_table(testkit::default_partitions()), true},
      {"a type of the users' own", entries({nvs, custom, app}, blank), true},
      {"only the magic", {0xAA, 0x50}, false},
      {"a type nobody uses", entries({nvs, unknown_type, app}, blank), false},
      {"ended by zeros", entries({nvs, app}, zeros), false},
      {"ended by fill that is not blank", entries({nvs, app}, blank_but_one), false},
      {"no entry before the end", entries({}, md5_entry), false},
  };
  // Without a well-formed table, the file is no complete image, and its bootloader would land in
  // the application's place: refused.
  const ImageError not_laid_out = image_error::BeginsWithBootloader{"esp32s3"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes table = c.table;
    if (!c.complete) table.resize(std::max<std::size_t>(table.size(), 0xC00), 0x11);
    if (!c.complete) {
      EXPECT_EQ(error_of(flash_with(table), "esp32s3"), not_laid_out);
      continue;
    }
    const auto info = inspect(flash_with(table), "esp32s3");
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_TRUE(info->complete);
    EXPECT_EQ(write_offset(*info), 0x0u);
    EXPECT_EQ(info->version, "2.0.0");
  }
  // Entries without an end within the table's space.
  Bytes endless;
  for (int i = 0; i < 0xC00 / 32; ++i) endless = testkit::joined(endless, testkit::partition_entry(nvs));
  EXPECT_EQ(error_of(flash_with(endless)), not_laid_out);
  const ImageError e = error_of(flash_with(endless), "ESP32-S3");
  EXPECT_EQ(e.text(),
            "this file begins with the second-stage bootloader of an esp32s3 but holds no partition "
            "table after it, so it is not a complete flash image");
  EXPECT_EQ(e.user_message(),
            "That file begins with your controller's bootloader, but it is not laid out as a complete "
            "flash image. Choose the application image instead, or the complete flash image that holds "
            "the bootloader, the partition table and the application.");
}

TEST(ImageInspect, AnImageMergedFromTheEsp32sBootloaderIsWrittenThere) {
  // The maker's merge command from 0x1000 on the ESP32 and ESP32-S2: byte 0 is the bootloader,
  // the table lies at 0x7000 and the application (at 0x10000 in flash) at 0xF000.
  for (const std::uint16_t chip_id : {0, 2}) {
    SCOPED_TRACE(chip_id);
    const Bytes merged = testkit::merged_firmware(chip_id, 0x1000);
    ASSERT_EQ(merged[0], 0xE9);
    const auto info = inspect(merged, chip_name(chip_id));
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_TRUE(info->complete);
    EXPECT_EQ(info->kind_label(), "Complete flash image");
    EXPECT_EQ(write_offset(*info), 0x1000u);
    EXPECT_EQ(info->chip, chip_name(chip_id));
    EXPECT_EQ(info->version, "2.4.0");
    EXPECT_EQ(info->project, "borvane-controller");
    // The application where the table puts it.
    const auto at_0x20000 = inspect(testkit::merged_firmware(chip_id, 0x1000, 0x20000, "2.5.0"), std::nullopt);
    ASSERT_TRUE(at_0x20000);
    EXPECT_EQ(at_0x20000->version, "2.5.0");
    // It fills the flash from 0x1000 at most.
    Bytes largest = merged;
    largest.resize(kMaxCompleteImageSize - 0x1000, 0xFF);
    EXPECT_TRUE(inspect(largest, std::nullopt));
    largest.push_back(0xFF);
    EXPECT_EQ(error_of(largest), ImageError{image_error::TooLarge{kMaxCompleteImageSize - 0x1000 + 1}});
  }
  // The chips that start their bootloader at 0x0 are merged from there.
  const auto s3 = inspect(testkit::merged_firmware(9, 0x0), "esp32s3");
  ASSERT_TRUE(s3) << s3.error().text();
  EXPECT_EQ(write_offset(*s3), 0x0u);
  EXPECT_EQ(s3->version, "2.4.0");
}

TEST(ImageInspect, AnEsp32LayoutImageReadsItsVersionThroughItsPartitionTable) {
  // Merged from 0x0 for the ESP32: blank flash, the bootloader at 0x1000, ESP-IDF's default table
  // with the application at 0x10000.
  const Bytes esp32 = testkit::merged_firmware(0, 0x0);
  ASSERT_EQ(esp32[0], 0xFF);
  const auto info = inspect(esp32, "ESP32");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_TRUE(info->complete);
  EXPECT_EQ(write_offset(*info), 0x0u);
  EXPECT_EQ(info->version, "2.4.0");
  EXPECT_EQ(info->project, "borvane-controller");
  // A table that names no application: the one at 0x20000, as in our own releases.
  Bytes no_app = testkit::complete_image(0x20000 + 0x800, 0, 0x10000);
  no_app[0x8000 + 32 + 2] = 0x01;
  EXPECT_EQ(inspect(no_app, std::nullopt)->version, std::nullopt);
  const Bytes app = testkit::application_image(0x800, 0);
  std::copy(app.begin(), app.end(), no_app.begin() + 0x20000);
  EXPECT_EQ(inspect(no_app, std::nullopt)->version, "1.2.3");
}

TEST(ImageInspect, TheEsp32LayoutForAChipThatBootsFrom0x0IsRefused) {
  for (const std::uint16_t chip_id : {9, 5, 12, 13, 16}) {
    SCOPED_TRACE(chip_id);
    const std::string chip(chip_name(chip_id));
    EXPECT_EQ(error_of(complete_image(0x20000 + 4096, chip_id)),
              ImageError{image_error::WrongLayout{chip}});
  }
  const ImageError e = error_of(complete_image(0x20000 + 4096, 9), "ESP32-S3");
  EXPECT_EQ(e.text(),
            "this complete flash image has its bootloader at 0x1000, but an esp32s3 starts the "
            "one at 0x0");
  EXPECT_EQ(e.user_message(),
            "That complete flash image is laid out for an ESP32, so an ESP32-S3 board could not "
            "start from it. Choose the complete image built for your controller.");
  // The ESP32-S2 keeps the ESP32 layout.
  EXPECT_TRUE(inspect(complete_image(0x20000 + 4096, 2), std::nullopt));
}

TEST(ImageInspect, ShortCompleteImageHasNoDescriptor) {
  const auto info = inspect(complete_image(0x20000 - 1, 0), std::nullopt);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->complete);
  EXPECT_FALSE(info->version);
  EXPECT_FALSE(info->project);
}

TEST(ImageInspect, DigestCoversTheFillAndIsLowerCase) {
  const Bytes b = complete_image(0x9000, 0);
  const auto info = inspect(b, std::nullopt);
  ASSERT_TRUE(info);
  // Known digest of this exact content would tie the test to the builder; compare with an
  // independent computation over every byte, and with a changed fill byte.
  EXPECT_EQ(info->sha256, sha256_hex(b));
  EXPECT_EQ(info->sha256.size(), 64u);
  EXPECT_EQ(info->sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
  Bytes changed = b;
  changed.back() = 0xFE;
  EXPECT_NE(inspect(changed, std::nullopt)->sha256, info->sha256);
  // The SHA-256 of "abc" (FIPS 180-2 example).
  const std::string abc = "abc";
  EXPECT_EQ(sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ImageInspect, SizeLimits) {
  EXPECT_TRUE(inspect(app_image(kMaxApplicationImageSize, 0), std::nullopt));
  EXPECT_EQ(error_of(app_image(kMaxApplicationImageSize + 1, 0)),
            ImageError{image_error::TooLarge{kMaxApplicationImageSize + 1}});
  EXPECT_TRUE(inspect(complete_image(kMaxCompleteImageSize, 0), std::nullopt));
  EXPECT_EQ(error_of(complete_image(kMaxCompleteImageSize + 1, 0)),
            ImageError{image_error::TooLarge{kMaxCompleteImageSize + 1}});
}

struct ErrorCase {
  const char* name;
  Bytes bytes;
  std::optional<std::string_view> expected;
  ImageError error;
  const char* text;
  const char* user;
};

TEST(ImageInspect, RefusalsCarryTheirTexts) {
  Bytes not_esp(64, 0x7F);
  Bytes blank_no_magic(8192, 0xFF);
  Bytes partly_blank = complete_image(8192, 0);
  partly_blank[15] = 0x00;
  const std::vector<ErrorCase> cases{
      {"empty",
       {},
       std::nullopt,
       image_error::Empty{},
       "the file is empty",
       "That file does not look like a firmware image."},
      {"31 bytes", app_image(31, 0), std::nullopt, image_error::TooSmall{31},
       "the file is only 31 bytes, too small to be a firmware image",
       "That file does not look like a firmware image."},
      {"too large", app_image(kMaxApplicationImageSize + 1, 0), std::nullopt,
       image_error::TooLarge{kMaxApplicationImageSize + 1},
       "the file is 1835009 bytes, larger than the controller's flash partition",
       "That firmware file is too large for your controller."},
      {"foreign", not_esp, std::nullopt, image_error::NotEsp32{0x7F},
       "this is not an ESP32 firmware image (expected magic 0xE9, found 0x7F)",
       "That file is not an ESP32 firmware image. Choose a .bin file built for the Borvane "
       "controller."},
      {"blank without bootloader", blank_no_magic, std::nullopt, image_error::NotEsp32{0xFF},
       "this is not an ESP32 firmware image (expected magic 0xE9, found 0xFF)", nullptr},
      {"blank, exactly 4096 bytes", Bytes(4096, 0xFF), std::nullopt, image_error::NotEsp32{0xFF},
       nullptr, nullptr},
      {"first 16 not all blank", partly_blank, std::nullopt, image_error::NotEsp32{0xFF}, nullptr,
       nullptr},
      {"complete, header cut short", complete_image(4100, 0), std::nullopt,
       image_error::TooSmall{4100}, "the file is only 4100 bytes, too small to be a firmware image",
       nullptr},
      {"wrong chip", app_image(256, 9), "esp32", image_error::WrongChip{"esp32s3", "esp32"},
       "this image is built for esp32s3, but your controller is an esp32",
       "That firmware is built for an ESP32-S3 board, but your controller is an ESP32."},
      {"an ESP32 image for an ESP32-S3 controller", app_image(256, 0), "ESP32-S3",
       image_error::WrongChip{"esp32", "ESP32-S3"},
       "this image is built for esp32, but your controller is an ESP32-S3",
       "That firmware is built for an ESP32 board, but your controller is an ESP32-S3."},
      {"letters differ beyond case and separators", app_image(256, 9), "esp32 s3",
       image_error::WrongChip{"esp32s3", "esp32 s3"}, nullptr,
       "That firmware is built for an ESP32-S3 board, but your controller is an esp32 s3."},
      {"complete, wrong chip", complete_image(0x9000, 5), "ESP32",
       image_error::WrongChip{"esp32c3", "ESP32"}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageError e = error_of(c.bytes, c.expected);
    EXPECT_EQ(e, c.error);
    if (c.text) {
      EXPECT_EQ(e.text(), c.text);
    }
    if (c.user) {
      EXPECT_EQ(e.user_message(), c.user);
    }
  }
}

TEST(ImageInspect, ChipCheck) {
  // However the controller writes its chip, its own images pass: case, "-" and "_" are ignored.
  for (const std::string_view controller : {"ESP32-S3", "esp32s3", "ESP32S3", "esp32-s3", "Esp32_S3"}) {
    const auto app = inspect(app_image(256, 9), controller);
    ASSERT_TRUE(app) << controller << ": " << app.error().user_message();
    EXPECT_EQ(app->chip, "esp32s3");
    EXPECT_TRUE(inspect(testkit::complete_image(0x9000, 9), controller)) << controller;
  }
  EXPECT_TRUE(inspect(app_image(256, 0), "ESP32"));
  EXPECT_TRUE(inspect(app_image(256, 5), "ESP32-C3"));
  // A controller that names no chip gives nothing to check against.
  for (const std::string_view blank : {"", "-", "_-"}) {
    EXPECT_TRUE(inspect(app_image(256, 9), blank)) << '"' << blank << '"';
  }
}

TEST(ImageInspect, AnImageForAChipWithoutANameFitsOnlyAControllerWhoseChipIsNotKnown) {
  // Chip ids 23 (ESP32-C5) and 18 (ESP32-P4) are not in the chip table. A known controller's
  // bootloader would refuse them, so they are refused; with no chip to check, or one the table
  // does not know either, they pass as before.
  for (const std::uint16_t chip_id : {23, 18}) {
    for (const bool with_descriptor : {true, false}) {
      SCOPED_TRACE(testing::Message() << "chip id " << chip_id << ", descriptor " << with_descriptor);
      const Bytes image = with_descriptor ? app_image(256, chip_id, field_of("1.0.0"), field_of("other"))
                                          : app_image(256, chip_id);
      const std::string image_chip = fmt::format("chip id {}", chip_id);
      for (const std::string_view controller : {"ESP32-S3", "esp32s3", "ESP32"}) {
        const ImageError wrong_chip = image_error::WrongChip{image_chip, std::string(controller)};
        EXPECT_EQ(error_of(image, controller), wrong_chip);
      }
      for (const std::optional<std::string_view> controller :
           {std::optional<std::string_view>{}, std::optional<std::string_view>{"ESP32-C5"}, std::optional<std::string_view>{""}}) {
        const auto info = inspect(image, controller);
        ASSERT_TRUE(info) << info.error().text();
        EXPECT_EQ(info->chip, "unknown");
        EXPECT_EQ(info->chip_id, chip_id);
        EXPECT_FALSE(info->complete);
        EXPECT_EQ(info->version, with_descriptor ? std::optional<std::string>("1.0.0") : std::nullopt);
      }
    }
  }
  const ImageError e = error_of(app_image(256, 23), "ESP32-S3");
  EXPECT_EQ(e.text(), "this image is built for chip id 23, but your controller is an ESP32-S3");
  EXPECT_EQ(e.user_message(), "That firmware is built for another chip (chip id 23), but your controller is an ESP32-S3.");
  // A controller the table does not know still refuses an image of a chip the table names.
  const ImageError s3_image = image_error::WrongChip{"esp32s3", "ESP32-C5"};
  EXPECT_EQ(error_of(app_image(256, 9), "ESP32-C5"), s3_image);
}

TEST(ImageInspect, BehindBlankFlashOnlyABootloaderMayLie) {
  // A file laid out from 0x0 whose image at 0x1000 is no bootloader: an application, one without
  // its descriptor, or an image of a chip whose memory is not known, even with a table at 0x8000.
  const Bytes table = testkit::partition_table(testkit::default_partitions());
  const auto at_0x1000 = [&](const Bytes& image) {
    return testkit::merged_image(0, {{0x1000, image}, {0x8000, table}});
  };
  const std::vector<std::pair<std::string_view, Bytes>> cases{
      {"an application", at_0x1000(testkit::application_from_segments(0, "2.0.0"))},
      {"an application without descriptor", at_0x1000(testkit::application_from_segments(2, "", "", false))},
      {"our own crafted image", at_0x1000(app_image(0x3000, 0))},
      {"an image of a chip whose memory is not known", at_0x1000(testkit::bootloader_image(23))},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(bytes), ImageError{image_error::NoBootloader{}});
  }
  const ImageError e = error_of(cases.front().second, "ESP32");
  EXPECT_EQ(e.text(),
            "this file is laid out from flash address 0x0, but the image at 0x1000, where the bootloader "
            "belongs, is not a second-stage bootloader");
  EXPECT_EQ(e.user_message(),
            "That file is laid out like a complete flash image, but it holds no bootloader where your "
            "controller starts one, so your controller could not start from it. Choose the application "
            "image instead, or the complete flash image that holds the bootloader, the partition table "
            "and the application.");
}

TEST(ImageInspect, ChipTable) {
  const std::vector<std::pair<std::uint16_t, std::string_view>> table{
      {0, "esp32"},    {2, "esp32s2"},  {5, "esp32c3"}, {9, "esp32s3"}, {12, "esp32c2"},
      {13, "esp32c6"}, {16, "esp32h2"}, {1, "unknown"}, {3, "unknown"}, {0xFFFF, "unknown"}};
  for (const auto& [id, name] : table) {
    EXPECT_EQ(chip_name(id), name) << id;
    EXPECT_EQ(inspect(app_image(64, id), std::nullopt)->chip, name) << id;
  }
}

TEST(AppDescriptor, NeedsMagicAndLength) {
  const Bytes good = app_image(128, 0, field_of("1.0.0"), field_of("p"));
  EXPECT_EQ(app_descriptor(good), (AppDescriptor{"1.0.0", "p"}));
  const Bytes short_one(good.begin(), good.begin() + 127);
  EXPECT_EQ(app_descriptor(short_one), AppDescriptor{});
  Bytes bad_magic = good;
  bad_magic[33] ^= 0x01;
  EXPECT_EQ(app_descriptor(bad_magic), AppDescriptor{});
  const auto info = inspect(bad_magic, std::nullopt);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->version);
}

TEST(FixedStr, Terminators) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 32> field;
    std::optional<std::string> text;
  };
  auto with_tab = field_of("1.0\t.0");
  std::array<std::uint8_t, 32> full;
  for (std::size_t i = 0; i < 32; ++i) full[i] = static_cast<std::uint8_t>('a' + i % 26);
  auto invalid_utf8 = field_of("v\xC3(x");
  auto del = field_of("ab\x7F");
  auto c1 = field_of("ab\xC2\x85");  // U+0085 (NEL) is white space and a control character
  auto c1_inner = field_of("a\xC2\x85z");
  const std::vector<Case> cases{
      {"zero terminated", field_of("1.2.3", 0x00), "1.2.3"},
      {"0xFF terminated", field_of("1.2.3", 0xFF), "1.2.3"},
      {"zero then junk",
       [] {
         auto f = field_of("1.2", 0x00);
         f[10] = 'x';
         return f;
       }(),
       "1.2"},
      {"blanks trimmed", field_of("  2.0.1  ", 0x00), "2.0.1"},
      {"32 printable, no terminator", full, std::string(full.begin(), full.end())},
      {"starts with zero", field_of("", 0x00), std::nullopt},
      {"starts with 0xFF", field_of("", 0xFF), std::nullopt},
      {"only blanks", field_of("    ", 0x00), std::nullopt},
      {"tab inside", with_tab, std::nullopt},
      {"delete inside", del, std::nullopt},
      {"C1 at end is trimmed", c1, "ab"},
      {"C1 inside", c1_inner, std::nullopt},
      {"invalid UTF-8 replaced", invalid_utf8, "v\xEF\xBF\xBD(x"},
      {"multibyte kept", field_of("caf\xC3\xA9"), "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixed_str(c.field), c.text) << c.name;
  }
}

}  // namespace
}  // namespace bv::firmware
