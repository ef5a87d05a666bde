// Firmware files through the commands: reading within the 4 MiB bound, describing an image, the
// refusals, and the recovery steps.

#include <sys/stat.h>

#include "command_rig.hpp"
#include "firmware_files.hpp"

namespace bv::app::commands::testing {
namespace {

// Runs the firmware inspection command end to end: a test writes an image into its rig's folder,
// passes the path as JSON from inspect_args, and checks the reply. Successes are compared as whole
// text or by parsed fields, refusals by message, remedy and detail. error_of builds a refusal body
// whose keys keep the order message, remedy, detail, with null for what is not given, so its dump
// can be matched character by character. The last test needs no file and checks the list of
// recovery steps.
nlohmann::ordered_json error_of(std::string_view message, std::optional<std::string> remedy = std::nullopt,
                                std::optional<std::string> detail = std::nullopt) {
  nlohmann::ordered_json j;
  j["message"] = message;
  j["remedy"] = remedy ? nlohmann::ordered_json(*remedy) : nlohmann::ordered_json(nullptr);
  j["detail"] = detail ? nlohmann::ordered_json(*detail) : nlohmann::ordered_json(nullptr);
  return j;
}

// Without a chip the expectedChip key is left out altogether rather than sent as null, so those
// calls name no controller to match the image against.
std::string inspect_args(const fs::path& path, std::optional<std::string> chip = std::nullopt) {
  nlohmann::json j{{"path", path.string()}};
  if (chip) j["expectedChip"] = *chip;
  return j.dump();
}

TEST(FirmwareFiles, AnApplicationImageIsDescribedMemberByMember) {
  CommandRig rig;
  const auto image = application_image(5000);
  const fs::path file = write_bytes(rig.folder.path() / "borvane-controller.bin", image);
  // The reply is compared as text, so the order in which these members are set is part of the
  // expectation, and an extra or missing member fails the test.
  nlohmann::ordered_json expected;
  expected["path"] = file.string();
  expected["chip"] = "esp32";
  expected["sizeBytes"] = 5000;
  expected["sha256"] = sha256_of(image);
  expected["version"] = "1.2.3";
  expected["project"] = "borvane-controller";
  expected["complete"] = false;
  expected["kindLabel"] = "Application only";
  EXPECT_EQ(rig.call("inspect_firmware_file", inspect_args(file, "esp32")), Reply::ok(expected.dump()));
}

TEST(FirmwareFiles, AnEsp32ImageMergedByTheMakersToolShowsTheVersionOfItsApplication) {
  // Merged from 0x0 (blank flash before the bootloader) and from the bootloader's 0x1000, with
  // the application where ESP-IDF's default table puts it.
  CommandRig rig;
  for (const std::size_t from : {0x0, 0x1000}) {
    SCOPED_TRACE(from);
    // Both rounds use the same file name; write_bytes truncates, so nothing of the first image is
    // left behind the second.
    const fs::path file = write_bytes(rig.folder.path() / "merged.bin", testkit::merged_firmware(0, from));
    const nlohmann::json info = parsed(rig.call("inspect_firmware_file", inspect_args(file, "ESP32")));
    EXPECT_EQ(info.at("complete"), true);
    EXPECT_EQ(info.at("kindLabel"), "Complete flash image");
    EXPECT_EQ(info.at("version"), "2.4.0");
    EXPECT_EQ(info.at("project"), "borvane-controller");
  }
}

TEST(FirmwareFiles, AnImageWhosePartitionTableWasMovedShowsTheVersionOfItsApplication) {
  // A project whose bootloader outgrew the space before 0x8000 moves its table to 0x9000 or
  // 0x10000; the table names where the application lies.
  CommandRig rig;
  // In the second round the table sits at 0x10000, the very address that held the application in
  // the first. An inspection that assumed one fixed place for either would fail a round.
  for (const auto& [table_at, app_at] : {std::pair{0x9000u, 0x10000u}, std::pair{0x10000u, 0x20000u}}) {
    SCOPED_TRACE(table_at);
    // The image is merged from 0x0, so offsets in the file equal flash addresses. Chip id 9 has to
    // agree with the ESP32-S3 named in the call below, or the image would be refused.
    const fs::path file =
        write_bytes(rig.folder.path() / "merged.bin", testkit::merged_with_table_at(9, 0x0, table_at, app_at, "2.6.0"));
    const nlohmann::json info = parsed(rig.call("inspect_firmware_file", inspect_args(file, "ESP32-S3")));
    EXPECT_EQ(info.at("complete"), true);
    EXPECT_EQ(info.at("kindLabel"), "Complete flash image");
    EXPECT_EQ(info.at("version"), "2.6.0");
    EXPECT_EQ(info.at("project"), "borvane-controller");
  }
}

TEST(FirmwareFiles, TheBoundIsFourMebibytesExactly) {
  CommandRig rig;
  // The largest complete image passes the read and the inspection.
  const auto largest = complete_image(4'194'304);
  // 4 x 1024 x 1024 = 4,194,304 bytes, so the bound itself is still accepted.
  const fs::path at_limit = write_bytes(rig.folder.path() / "full.bin", largest);
  const nlohmann::json info = parsed(rig.call("inspect_firmware_file", inspect_args(at_limit)));
  EXPECT_EQ(info.at("sizeBytes"), 4'194'304);
  EXPECT_EQ(info.at("complete"), true);
  EXPECT_EQ(info.at("kindLabel"), "Complete flash image");
  EXPECT_EQ(info.at("sha256"), sha256_of(largest));

  // One byte more, 4,194,305 in all, is the smallest size that must be refused. The whole error is
  // compared here, so both remedy and detail must be null.
  auto one_more = largest;
  one_more.push_back(0xFF);
  const fs::path over = write_bytes(rig.folder.path() / "over.bin", one_more);
  EXPECT_EQ(rig.call("inspect_firmware_file", inspect_args(over)),
            Reply::command_error(error_of("That file is too large to be controller firmware.").dump()));
}

TEST(FirmwareFiles, UnreadableAndRefusedFilesSayWhy) {
  CommandRig rig;
  const fs::path missing = rig.folder.path() / "missing.bin";
  const fs::path fifo = rig.folder.path() / "pipe.bin";
  // This must stop the test on failure: with no pipe there, the path would be just another missing
  // file, which expects the same message, and the case would pass without trying a pipe.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An empty file can be opened and read, so it is refused for its content, with another message
  // than the unreadable paths get.
  const fs::path empty = write_bytes(rig.folder.path() / "empty.bin", {});
  const fs::path text = write_bytes(rig.folder.path() / "notes.bin", std::vector<std::uint8_t>(64, 'x'));
  const fs::path s3 = write_bytes(rig.folder.path() / "s3.bin", application_image(4096, 9));
  const fs::path bootloader_and_more = write_bytes(
      rig.folder.path() / "odd.bin", testkit::joined(testkit::bootloader_image(9), testkit::pattern(0x2000, 9)));

  // has_detail checks only whether the detail is a string or not; its wording is left open. The
  // message must match exactly.
  struct Case {
    std::string args;
    std::string message;
    bool has_detail;
  };
  const std::vector<Case> cases = {
      {inspect_args(missing), "That firmware file could not be read.", true},
      // A pipe is refused without waiting for a writer.
      {inspect_args(fifo), "That firmware file could not be read.", true},
      {inspect_args(rig.folder.path()), "That firmware file could not be read.", true},
      {inspect_args(empty), "That file does not look like a firmware image.", true},
      {inspect_args(text), "That file is not an ESP32 firmware image. Choose a .bin file built for the Borvane controller.", true},
      {inspect_args(s3, "esp32"), "That firmware is built for an ESP32-S3 board, but your controller is an ESP32.", true},
      {inspect_args(bootloader_and_more),
       "That file begins with your controller's bootloader, but it is not laid out as a complete flash image. Choose "
       "the application image instead, or the complete flash image that holds the bootloader, the partition table and "
       "the application.",
       true},
  };
  for (const auto& c : cases) {
    const Reply reply = rig.call("inspect_firmware_file", c.args);
    // Stops at the first case that is not refused, since the lookups below throw when a member is
    // absent. The arguments are printed to tell which case it was.
    ASSERT_EQ(reply.kind, Reply::Kind::CommandError) << c.args << " " << reply.text;
    const nlohmann::json error = parsed(reply);
    EXPECT_EQ(error.at("message"), c.message) << c.args;
    EXPECT_TRUE(error.at("remedy").is_null()) << c.args;
    EXPECT_EQ(error.at("detail").is_string(), c.has_detail) << c.args;
  }
}

TEST(FirmwareFiles, TheControllersChipMatchesItsImagesHoweverItIsWritten) {
  CommandRig rig;
  const fs::path s3 = write_bytes(rig.folder.path() / "s3.bin", application_image(4096, 9));
  const fs::path esp32 = write_bytes(rig.folder.path() / "esp32.bin", application_image(4096, 0));
  // Each spelling is tried both ways: the S3 image must be accepted and the ESP32 image refused,
  // so a check that let everything through, or nothing, would fail.
  for (const std::string controller : {"ESP32-S3", "esp32s3", "ESP32S3"}) {
    SCOPED_TRACE(controller);
    const Reply accepted = rig.call("inspect_firmware_file", inspect_args(s3, controller));
    ASSERT_EQ(accepted.kind, Reply::Kind::Ok) << accepted.text;
    EXPECT_EQ(parsed(accepted).at("chip"), "esp32s3");

    const Reply refused = rig.call("inspect_firmware_file", inspect_args(esp32, controller));
    ASSERT_EQ(refused.kind, Reply::Kind::CommandError) << refused.text;
    // However the controller writes its chip, the message names both chips one way.
    EXPECT_EQ(parsed(refused).at("message"),
              "That firmware is built for an ESP32 board, but your controller is an ESP32-S3.");
  }
}

TEST(FirmwareFiles, RecoveryStepsAreFiveNumberedInstructions) {
  CommandRig rig;
  const nlohmann::json steps = parsed(rig.call("firmware_recovery_steps"));
  // The count is settled first, because the loop runs over whatever arrived and would check
  // nothing in an empty list.
  ASSERT_EQ(steps.size(), 5u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Numbers start at 1 while the index starts at 0: the first step carries 1 and the last, at
    // index 4, carries 5.
    EXPECT_EQ(steps[i].at("number"), i + 1);
    EXPECT_FALSE(steps[i].at("instruction").get<std::string>().empty());
  }
}

}  // namespace
}  // namespace bv::app::commands::testing
