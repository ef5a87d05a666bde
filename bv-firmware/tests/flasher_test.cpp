/*
 * Runs the flasher against a fake ROM bootloader and checks flash contents, requests, progress
 * reports and errors. start_fake creates the board and remembers it; environment() supplies an
 * opener that sends the bytes through a real port and the control lines to that board, and a sleep
 * that just moves the shared clock. The board must therefore be started before the flashing call
 * and outlive it. Tests use flash_blocking when they give the offset themselves, and flash_image
 * when the image checks and the choice of offset are part of the question.
 */
#include "bv/firmware/flasher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <algorithm>
#include <asio/thread_pool.hpp>
#include <mutex>
#include <variant>

#include "bv/core/log.hpp"
#include "bv/firmware/serial_port_link.hpp"
#include "fake_board_link.hpp"
#include "bv/testkit/fake_rom_bootloader.hpp"
#include "bv/testkit/firmware_images.hpp"
#include "bv/testkit/run_awaitable.hpp"
#include "bv/testkit/stepping_clock.hpp"

namespace bv::firmware {
namespace {

using testkit::FakeBehaviour;
using testkit::FakeBoot;
using testkit::FakeChip;
using testkit::FakeRomBootloader;
using testkit::FakeRomOptions;
using Phase = FlashProgress::Phase;

// Written as literals rather than taken from the flasher's own Command enum, so a wrong value
// there cannot change the expectation along with the code under test.
constexpr std::uint8_t kFlashBeginCode = 0x02;
constexpr std::uint8_t kFlashDataCode = 0x03;
constexpr std::uint8_t kFlashEndCode = 0x04;
constexpr std::uint8_t kSpiFlashMd5Code = 0x13;

FakeRomOptions chip_options(FakeChip chip) {
  FakeRomOptions o;
  o.chip = chip;
  return o;
}
FakeRomOptions behaviour_options(FakeBehaviour behaviour) {
  FakeRomOptions o;
  o.behaviour = behaviour;
  return o;
}
// An empty `times` garbles the block on every sending, while a number limits how often it happens.
// The two retry tests differ in just this.
FakeRomOptions corrupt_options(std::uint32_t block, std::optional<int> times) {
  FakeRomOptions o;
  o.corrupt_block = block;
  o.corrupt_times = times;
  return o;
}
// Unlike a corrupt block, an altered one is accepted by the board and lands in flash with other
// contents, so the transfer itself shows no error and the MD5 check has to find it.
FakeRomOptions altered_options(std::uint32_t block) {
  FakeRomOptions o;
  o.altered_block = block;
  return o;
}
// The board is already in its loader when the test begins, so the flasher can reach it without
// working reset lines.
FakeRomOptions held_in_loader() {
  FakeRomOptions o;
  o.boot = FakeBoot::InDownloadMode;
  return o;
}
// The ids default to 0 for entries where the port type alone decides, such as a Bluetooth port.
serial::ListedPort listed(std::string path, serial::PortType type, std::uint16_t vid = 0,
                             std::uint16_t pid = 0) {
  serial::ListedPort p;
  p.path = std::move(path);
  p.type = type;
  p.vendor_id = vid;
  p.product_id = pid;
  return p;
}

// Collects reports from any thread.
class Recorder {
 public:
  // The callback keeps a pointer to this recorder, so the recorder must outlive the flashing call.
  // The lock is needed because reports may come from a worker thread while the test thread owns
  // the recorder.
  ProgressCallback callback() {
    return [this](const FlashProgress& p) {
      std::lock_guard lock(mutex_);
      reports_.push_back(p);
    };
  }
  std::vector<FlashProgress> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Folds runs of the same phase into one entry, so eleven Writing reports count once, while a
  // phase that came back later would appear a second time. It works on the copy from reports(),
  // which takes the lock itself; locking here as well would deadlock on the non-recursive mutex.
  std::vector<Phase> phases() const {
    std::vector<Phase> out;
    for (const auto& r : reports()) {
      if (out.empty() || out.back() != r.phase()) out.push_back(r.phase());
    }
    return out;
  }
  // Keeps every report of one kind, repeats included and in order, where phases() would fold them.
  // Tests use it to check the counts inside a phase.
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& r : reports()) {
      if (const T* t = std::get_if<T>(&r)) out.push_back(*t);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<FlashProgress> reports_;
};

class FlasherTest : public ::testing::Test {
 protected:
  // The fake board the port seam hands the control lines to, on the clock the loader's pauses
  // are skipped on.
  std::unique_ptr<FakeRomBootloader> start_fake(FakeRomOptions options = {}) {
    // The board keeps the address of the fixture's clock. That holds because the board is a local
    // of the test body and is destroyed before the fixture's members.
    options.clock = &clock_;
    auto fake = FakeRomBootloader::start(options);
    EXPECT_TRUE(fake) << (fake ? "" : fake.error());
    // A plain pointer without ownership: the test holds the board. Tests that start several boards
    // in a loop redirect it with each call, and the port opener looks at it when a port is opened,
    // not when environment() is called.
    board_ = fake ? fake->get() : nullptr;
    return fake ? std::move(*fake) : nullptr;
  }

  FlashEnvironment environment() {
    FlashEnvironment env;
    // Reads listed_ at the moment of the call, so entries a test adds after environment() are seen
    // too.
    env.list_ports = [this]() -> std::expected<std::vector<serial::ListedPort>, std::string> {
      return listed_;
    };
    env.open_port = [this](const std::string& path, std::uint32_t baud)
        -> std::expected<std::unique_ptr<SerialLink>, serial::SerialPortError> {
      // Recorded before the attempt, so a failed opening counts as well. An empty opened_
      // therefore proves that the flasher did not even try.
      opened_.push_back(path);
      opened_baud_ = baud;
      auto port = SerialPortLink::open(path, baud);
      // A failed opening is passed on unchanged, and without a board there is nothing to connect
      // the control lines to, so the plain port is returned and its writes are not counted.
      if (!port || board_ == nullptr) return port;
      return std::make_unique<FakeBoardLink>(std::move(*port), *board_, &writes_);
    };
    // The reset pauses are recorded and skipped on the fake board's clock, not slept.
    env.loader.sleep = [this](std::chrono::milliseconds ms) {
      sleeps_.push_back(ms.count());
      clock_.skip(ms);
    };
    // Two attempts cover one short and one long hold of IO0 and keep the failing tests quick.
    // Tests about the attempts themselves put the default back.
    env.loader.connect_attempts = 2;
    return env;
  }

  SkippedSleepClock clock_;
  FakeRomBootloader* board_ = nullptr;
  int writes_ = 0;  // requests written through the seam
  std::vector<serial::ListedPort> listed_;
  std::vector<std::string> opened_;
  std::uint32_t opened_baud_ = 0;
  // Pauses in milliseconds, in the order the loader asked for them. The list identifies the reset
  // sequence that was used, and like opened_ it keeps growing over several runs in one test.
  std::vector<long> sleeps_;
  Recorder recorder_;
};

// Follows one plain installation from end to end: flash contents, request counts, reports, resets
// and baud rate. The later tests each change one condition of this run.
TEST_F(FlasherTest, ApplicationImageLandsAt0x20000AndVerifies) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  const auto image = testkit::application_image(10'001);  // not a whole number of words
  const auto result = flash_blocking(fake->port_path(), false, true, image, 0x20000,
                                     recorder_.callback(), environment());
  ASSERT_TRUE(result) << result.error().text();

  // The read-back covers exactly the image's length; the padding behind it is checked separately
  // below.
  EXPECT_EQ(fake->flash(0x20000, image.size()), image);
  // The padding to whole blocks is erased-flash 0xFF; nothing outside the image's sectors changed.
  const auto tail = fake->flash(0x20000 + image.size(), 10 * 0x400 - image.size());
  EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](auto b) { return b == 0xFF; }));
  // This is the sector directly below the image. 0x5A is what the fake's flash holds before
  // anything is erased or written, so finding it shows the erase did not start too early.
  const auto before = fake->flash(0x1F000, 0x1000);
  EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](auto b) { return b == 0x5A; }));
  const auto far = fake->flash(0x30000, 0x1000);
  EXPECT_TRUE(std::all_of(far.begin(), far.end(), [](auto b) { return b == 0x5A; }));
  // GoogleTest evaluates the streamed message only when the check fails, so front() is not reached
  // while the list is empty.
  EXPECT_TRUE(fake->protocol_errors().empty()) << fake->protocol_errors().front();
  // Verified by the ROM's MD5 while its loader still runs; the board is started by the reset
  // lines, not by FLASH_END.
  EXPECT_EQ(fake->count(kSpiFlashMd5Code), 1u);
  EXPECT_EQ(fake->count(kFlashEndCode), 0u);

  EXPECT_EQ(recorder_.phases(),
            (std::vector<Phase>{Phase::Detected, Phase::Writing, Phase::Verifying, Phase::Rebooting,
                                Phase::Done}));
  EXPECT_EQ(recorder_.all<flash_progress::Detected>(),
            (std::vector<flash_progress::Detected>{{"esp32", "24:0a:c4:12:34:56"}}));
  const auto writes = recorder_.all<flash_progress::Writing>();
  // 10'001 bytes need ten blocks, since nine hold just 9'216. With the report of 0 at the start
  // that makes eleven.
  ASSERT_EQ(writes.size(), 1u + 10u);  // the start and one per 1 KiB block
  EXPECT_EQ(writes.front(), (flash_progress::Writing{0, 10'001}));
  // The last report counts the image's own bytes, not the 10'240 sent with padding, so progress
  // ends exactly at the total.
  EXPECT_EQ(writes.back(), (flash_progress::Writing{10'001, 10'001}));
  for (std::size_t i = 1; i < writes.size(); ++i)
    EXPECT_GT(writes[i].written, writes[i - 1].written);
  // Verification is reported once, at its start. The board computes the MD5 in a single request,
  // and the next report is already the reboot.
  EXPECT_EQ(recorder_.all<flash_progress::Verifying>(),
            (std::vector<flash_progress::Verifying>{{0, 10'001}}));
  // Entered through the reset lines, restarted by them into the new firmware once the chip's
  // start delay has passed.
  clock_.skip(FakeRomOptions{}.start_delay);
  EXPECT_EQ(fake->loader_starts(), 1);
  EXPECT_EQ(fake->firmware_starts(), 1);
  ASSERT_EQ(recorder_.all<flash_progress::Done>().size(), 1u);
  EXPECT_FALSE(recorder_.all<flash_progress::Done>()[0].resetByHand);

  EXPECT_EQ(opened_, (std::vector<std::string>{fake->port_path()}));
  // The port is opened at the lower speed and the change happens during the session, which is why
  // the faster rate shows at the fake and not in opened_baud_.
  EXPECT_EQ(opened_baud_, 115'200u);
  EXPECT_EQ(fake->baud(), 921'600u);
  EXPECT_EQ(fake->spi_flash_size(), 4u * 1024 * 1024);
}

TEST_F(FlasherTest, DefaultEnvironmentOnAPortWithoutControlLinesAsksForAResetByHand) {
  // The termios port on a pseudo-terminal, which has no control lines: the board was put into
  // its loader by hand, and nothing can restart it but the user.
  auto fake = start_fake(held_in_loader());
  ASSERT_TRUE(fake);
  FlashEnvironment env;  // the computer's port listing and the termios port
  // The pauses can be dropped altogether here, because a board that is already in its loader does
  // not depend on the timing of a reset.
  env.loader.sleep = [](std::chrono::milliseconds) {};
  const auto image = testkit::application_image(4096);
  const auto result =
      flash_blocking(fake->port_path(), false, true, image, 0x20000, recorder_.callback(), env);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(fake->flash(0x20000, image.size()), image);
  // Rebooting is missing from the list: without control lines the flasher cannot restart the
  // board, so it goes straight from Verifying to Done.
  EXPECT_EQ(recorder_.phases(),
            (std::vector<Phase>{Phase::Detected, Phase::Writing, Phase::Verifying, Phase::Done}));
  const auto done = recorder_.all<flash_progress::Done>();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].resetByHand);
  // The ROM is still asked to run the new firmware, as the last request.
  EXPECT_EQ(fake->requests().back().command, kFlashEndCode);
  EXPECT_TRUE(fake->protocol_errors().empty()) << fake->protocol_errors().front();
}

TEST_F(FlasherTest, TheLoaderStartsOnlyThroughTheResetLines) {
  // A board running its firmware on a port whose lines never reach it: nothing answers.
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  FlashEnvironment env;
  env.loader.sleep = [](std::chrono::milliseconds) {};
  // One attempt is enough, since nothing on this port can answer and further ones would just add
  // waiting time.
  env.loader.connect_attempts = 1;
  const auto result = flash_blocking(fake->port_path(), false, true, testkit::application_image(1024),
                                     0x20000, recorder_.callback(), env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), FlashError(flash_error::Bootloader{}));
  // The control lines went to the pseudo-terminal and not to the board, because this environment
  // does not use FakeBoardLink. A board that is still running its firmware records no loader
  // requests either.
  EXPECT_EQ(fake->loader_starts(), 0);
  EXPECT_TRUE(fake->requests().empty());
}

// Checks that flash_image picks the offset itself, from the contents of the file. Each row gives
// the chip, the file, where it must land and the kind the log must name.
TEST_F(FlasherTest, CompleteImagesLandAt0x0AndApplicationsAt0x20000OnEachChip) {
  struct Case {
    FakeChip chip;
    std::uint16_t chip_id;
    std::vector<std::uint8_t> image;
    std::uint32_t offset;
    std::string kind;
  };
  // An application whose bytes at 0x8000 hold what looks like a whole partition table.
  auto app_with_table = testkit::application_image(0x9000, 9);
  const auto table = testkit::partition_table(testkit::default_partitions());
  // The image is 0x9000 bytes long, which leaves 0x1000 for the table. The file is still expected
  // at 0x20000: a table in that place does not make a complete image of a file that begins with an
  // application.
  std::copy(table.begin(), table.end(), app_with_table.begin() + 0x8000);
  // The ESP32 keeps its bootloader at 0x1000 behind blank flash, the later chips at 0x0; an
  // ESP32 image merged from its bootloader's address is written there.
  const std::vector<Case> cases{
      {FakeChip::Esp32, 0, testkit::complete_image(0x20000 + 0x800, 0), 0x0, "Complete flash image"},
      {FakeChip::Esp32S3, 9, testkit::complete_image(0x20000 + 0x800, 9), 0x0, "Complete flash image"},
      {FakeChip::Esp32C3, 5, testkit::complete_image(0x20000 + 0x800, 5), 0x0, "Complete flash image"},
      {FakeChip::Esp32S3, 9, testkit::application_image(0x3000, 9), 0x20000, "Application only"},
      {FakeChip::Esp32S3, 9, app_with_table, 0x20000, "Application only"},
      {FakeChip::Esp32, 0, testkit::merged_firmware(0, 0x1000, 0x10000, "1.2.3"), 0x1000, "Complete flash image"},
      {FakeChip::Esp32, 0, testkit::merged_firmware(0, 0x0, 0x10000, "1.2.3"), 0x0, "Complete flash image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "chip id " << c.chip_id << ", " << c.kind);
    auto fake = start_fake(chip_options(c.chip));
    ASSERT_TRUE(fake);
    // A recorder of its own for each round, because the full list of phases is compared and the
    // fixture's recorder would still hold those of earlier rounds.
    Recorder recorder;
    asio::io_context io;
    // flash_image is awaited on the io_context while its blocking work gets the pool's single
    // thread, so the callback has to cope with being called from another thread.
    asio::thread_pool pool(1);
    // The capture must exist before the flashing call, or the "accepted" line would be logged
    // unseen.
    log::Capture capture;
    const auto result = testkit::run_awaitable(
        io, flash_image(c.image, std::string(chip_name(c.chip_id)), fake->port_path(), false,
                        recorder.callback(), pool.get_executor(), environment()));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(fake->flash(c.offset, c.image.size()), c.image);
    // Below the offset the flash keeps what it held: the bootloader of an application's board.
    const auto below = fake->flash(0, c.offset);
    // For an offset of 0x0 the range is empty and the check passes trivially; it counts for the
    // files that land at 0x1000 or 0x20000.
    EXPECT_TRUE(std::all_of(below.begin(), below.end(), [](auto b) { return b == 0x5A; }));
    // Connecting comes first here, unlike in the tests that call flash_blocking, because
    // flash_image reports it before the blocking part begins.
    EXPECT_EQ(recorder.phases(),
              (std::vector<Phase>{Phase::Connecting, Phase::Detected, Phase::Writing,
                                  Phase::Verifying, Phase::Rebooting, Phase::Done}));
    const auto begins = fake->requests();
    const auto begin = std::find_if(begins.begin(), begins.end(),
                                    [](const auto& r) { return r.command == kFlashBeginCode; });
    ASSERT_NE(begin, begins.end());
    // The words of FLASH_BEGIN are the size to erase, the number of blocks, the block size and the
    // offset, so index 3 is the offset. at() throws if the request has fewer words instead of
    // reading past them.
    EXPECT_EQ(begin->words.at(3), c.offset);
    EXPECT_EQ(fake->count(kSpiFlashMd5Code), 1u);
    EXPECT_TRUE(fake->protocol_errors().empty()) << fake->protocol_errors().front();
    const auto accepted = capture.find("firmware image accepted");
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].level, log::Level::Info);
    EXPECT_EQ(accepted[0].field("offset"), fmt::format("0x{:x}", c.offset));
    EXPECT_EQ(accepted[0].field("kind"), c.kind);
    EXPECT_EQ(accepted[0].field("chip"), std::string(chip_name(c.chip_id)));
    EXPECT_EQ(accepted[0].field("version"), "1.2.3");
    EXPECT_EQ(accepted[0].field("size"), std::to_string(c.image.size()));
  }
}

// The fake ROM's model of a chip, where it has one (it has none of the ESP32-S2).
std::optional<FakeChip> fake_chip(std::uint16_t chip_id) {
  switch (chip_id) {
    case 0:
      return FakeChip::Esp32;
    case 9:
      return FakeChip::Esp32S3;
    case 5:
      return FakeChip::Esp32C3;
    default:
      return std::nullopt;
  }
}

using Bytes = std::vector<std::uint8_t>;

// What a flash holds after `image` was written at `offset` over old firmware (0x5A): the image,
// erased flash to the end of its last sector, and the old bytes everywhere else.
Bytes flash_after(const Bytes& image, std::size_t offset, std::size_t window) {
  Bytes flash(window, 0x5A);
  // Rounds the end of the image up to a whole 4 KiB sector. With offset 0x20000 and 0x1801 bytes,
  // 0x21801 + 0xFFF is 0x22800, which the division cuts to 0x22000. The window must reach at least
  // that far.
  const std::size_t erased_end = (offset + image.size() + 0xFFF) / 0x1000 * 0x1000;
  std::fill(flash.begin() + static_cast<std::ptrdiff_t>(offset),
            flash.begin() + static_cast<std::ptrdiff_t>(erased_end), 0xFF);
  // Copied after the fill, so the image replaces the 0xFF bytes and just the rest of its last
  // sector stays erased.
  std::copy(image.begin(), image.end(), flash.begin() + static_cast<std::ptrdiff_t>(offset));
  return flash;
}

// The first address where two flash contents differ, if any (a readable failure for 192 KiB).
std::optional<std::size_t> first_difference(const Bytes& a, const Bytes& b) {
  // With both ends given, mismatch stops at the shorter range. If one content is a prefix of the
  // other, the result is the length of the shorter one and not "no difference".
  const auto [at_a, at_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (at_a == a.end() && at_b == b.end()) return std::nullopt;
  return static_cast<std::size_t>(at_a - a.begin());
}

// Builds a table of files that start with a bootloader, or with blank flash before one, and
// compares the verdict for each with what inspect and flash_image do. A file is either written
// whole at its own start address or refused before the port is opened.
TEST_F(FlasherTest, AFileThatBeginsWithABootloaderIsWrittenOnlyAsACompleteImage) {
  struct Flashed {
    std::uint32_t offset;
    std::optional<std::string> version;
  };
  struct Case {
    std::string name;
    std::uint16_t chip_id;
    Bytes image;
    // Either the place and version with which the file must be accepted, or the exact error with
    // which it must be refused. The check below branches on which of the two is held.
    std::variant<Flashed, ImageError> verdict;
  };
  using testkit::joined;
  std::vector<Case> cases;
  // Every chip from where its ROM looks for its bootloader, and the ESP32 and ESP32-S2 also from
  // 0x0 (blank flash before the bootloader at 0x1000): one set of rules for every start.
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> starts{{9, 0x0}, {5, 0x0}, {0, 0x1000},
                                                                    {2, 0x1000}, {0, 0x0}, {2, 0x0}};
  for (const auto& [chip_id, from] : starts) {
    // `from` is the flash address of the file's first byte and bootloader_at is where this chip
    // expects its bootloader. For the ESP32 from 0x0 they differ, and the file then begins with
    // 0x1000 bytes of blank flash.
    const auto bootloader_at = static_cast<std::uint32_t>(testkit::bootloader_offset_for(chip_id));
    const Bytes bootloader = testkit::bootloader_image(chip_id);
    const std::string chip(chip_name(chip_id));
    const ImageError only_bootloader = image_error::BootloaderImage{chip};
    const ImageError not_laid_out = image_error::BeginsWithBootloader{chip};
    const auto named = [&](std::string_view what) { return fmt::format("{} from 0x{:x}: {}", chip, from, what); };
    // Takes the parts by value because it puts the bootloader in front of them. The addresses are
    // flash addresses, not positions in the file: with a start of 0x1000, a table at 0x8000 lies
    // 0x7000 bytes into the file.
    const auto merged = [&](std::vector<testkit::FlashPart> parts) {
      parts.insert(parts.begin(), {bootloader_at, bootloader});
      return testkit::merged_image(from, parts);
    };
    // A read-back of the flash from `from` up to `end` of a board with nothing but its bootloader
    // there (its table lies further on).
    const auto read_back_to = [&](std::size_t end) {
      Bytes b = merged({});
      // The end is a flash address too, so the start is subtracted: from 0x1000 up to 0x8000 the
      // file is 0x7000 bytes long, filled with 0xFF behind the bootloader.
      b.resize(end - from, 0xFF);
      return b;
    };
    // Just the entries of the table, without the fill that follows them in a whole one. This makes
    // a file that ends right after the last entry.
    const Bytes entries = testkit::partition_entries(testkit::default_partitions());
    const Bytes application = testkit::application_from_segments(chip_id, "2.8.0");
    // Three outcomes are covered. A bootloader followed by nothing but 0xFF or zeros counts as a
    // bootloader alone; a table at 0x8000, 0x9000 or 0x10000 makes a complete image; other
    // contents, or a table as far up as 0x11000, give BeginsWithBootloader.
    const std::vector<Case> of_start{
        {named("its bootloader alone"), chip_id, merged({}), only_bootloader},
        {named("read back up to 0x8000"), chip_id, read_back_to(0x8000), only_bootloader},
        {named("read back up to 0x9000"), chip_id, read_back_to(0x9000), only_bootloader},
        {named("its bootloader and 16 bytes of 0xFF"), chip_id, joined(merged({}), Bytes(16, 0xFF)), only_bootloader},
        {named("its bootloader and 256 zero bytes"), chip_id, joined(merged({}), Bytes(256, 0x00)), only_bootloader},
        {named("its bootloader and a table whose entries end the file"), chip_id, merged({{0x8000, entries}}),
         Flashed{from, std::nullopt}},
        {named("a complete image with its table at 0x8000"), chip_id,
         testkit::merged_firmware(chip_id, from, 0x10000, "2.4.0"), Flashed{from, "2.4.0"}},
        {named("a complete image with its table at 0x9000"), chip_id,
         testkit::merged_with_table_at(chip_id, from, 0x9000, 0x10000, "2.6.0"), Flashed{from, "2.6.0"}},
        {named("a complete image with its table at 0x10000"), chip_id,
         testkit::merged_with_table_at(chip_id, from, 0x10000, 0x20000, "2.7.0"), Flashed{from, "2.7.0"}},
        {named("its bootloader followed by other bytes"), chip_id, joined(merged({}), testkit::pattern(0x2000, 9)),
         not_laid_out},
        {named("its bootloader and the application, no table"), chip_id, merged({{0x10000, application}}),
         not_laid_out},
        {named("a complete image with its table at 0x11000"), chip_id,
         testkit::merged_with_table_at(chip_id, from, 0x11000, 0x20000), not_laid_out},
    };
    cases.insert(cases.end(), of_start.begin(), of_start.end());
    // True just for the ESP32 and ESP32-S2 files that start at 0x0, the ones with blank flash in
    // front of the bootloader's place.
    if (from == 0 && bootloader_at == 0x1000) {
      // Behind blank flash, where the bootloader belongs, only a bootloader may lie.
      const Bytes table = testkit::partition_table(testkit::default_partitions());
      // An application in the bootloader's place is refused in all three rows, so neither a valid
      // partition table nor a missing application descriptor may change the verdict.
      const std::vector<Case> misplaced{
          {named("an application at 0x1000"), chip_id, testkit::merged_image(0, {{0x1000, application}}),
           image_error::NoBootloader{}},
          {named("an application at 0x1000 and a table"), chip_id,
           testkit::merged_image(0, {{0x1000, application}, {0x8000, table}}), image_error::NoBootloader{}},
          {named("an application without descriptor at 0x1000"), chip_id,
           testkit::merged_image(0, {{0x1000, testkit::application_from_segments(chip_id, "", "", false)},
                                     {0x8000, table}}),
           image_error::NoBootloader{}},
      };
      cases.insert(cases.end(), misplaced.begin(), misplaced.end());
    }
  }
  const Bytes s3_bootloader = testkit::bootloader_image(9);
  // The table's address is a parameter so that the rows below can also put it off a sector
  // boundary.
  const auto s3_with_table = [&](std::size_t table_at, const Bytes& table) {
    return testkit::merged_image(0, {{0x0, s3_bootloader}, {table_at, table}});
  };
  const Bytes s3_entries = testkit::partition_entries(testkit::default_partitions());
  // Without its final 8 bytes the last entry is incomplete, which has to be told apart from a
  // table whose entries are whole and whose fill is cut short.
  const Bytes s3_cut_entry(s3_entries.begin(), s3_entries.end() - 8);
  const Bytes s3_table = testkit::partition_table(testkit::default_partitions());
  const ImageError s3_not_laid_out = image_error::BeginsWithBootloader{"esp32s3"};
  // The padding in the second row is sized so that the bootloader, 256 zeros and the 0xFF bytes
  // end exactly at 0x8000. In the last row, 0x8800 is not a multiple of the 0x1000 sector size.
  const std::vector<Case> more{
      {"bootloader.bin alone", 9, s3_bootloader, image_error::BootloaderImage{"esp32s3"}},
      {"zeros, then 0xFF up to 0x8000", 9,
       joined(joined(s3_bootloader, Bytes(256, 0x00)), Bytes(0x8000 - s3_bootloader.size() - 256, 0xFF)),
       image_error::BootloaderImage{"esp32s3"}},
      {"a table whose fill the file cuts short", 9, s3_with_table(0x8000, joined(s3_entries, Bytes(3, 0xFF))),
       Flashed{0x0, std::nullopt}},
      {"a table whose last entry the file cuts short", 9, s3_with_table(0x8000, s3_cut_entry), s3_not_laid_out},
      {"a table off a sector boundary", 9, s3_with_table(0x8800, s3_table), s3_not_laid_out},
  };
  cases.insert(cases.end(), more.begin(), more.end());

  // Each case on its own, so one that fails leaves the others to report.
  const auto check = [&](const Case& c) {
    const std::string chip(chip_name(c.chip_id));
    // A chip the fake cannot be is stood in for by the ESP32: a refused file must not reach it.
    auto fake = start_fake(chip_options(fake_chip(c.chip_id).value_or(FakeChip::Esp32)));
    ASSERT_TRUE(fake);
    // opened_ collects the paths of every case in the table, so a refusal is proved by an
    // unchanged count and not by an empty list.
    const std::size_t opened_before = opened_.size();
    // The same file goes through inspect alone and through the whole flash_image call, and both
    // must come to the same verdict.
    const auto info = inspect(c.image, chip);
    log::Capture capture;
    Recorder recorder;
    asio::io_context io;
    asio::thread_pool pool(1);
    const auto result = testkit::run_awaitable(
        io, flash_image(c.image, chip, fake->port_path(), false, recorder.callback(), pool.get_executor(),
                        environment()));
    // The refusal has to be the same error in both results, wrapped as an Image error when it
    // comes from the flasher.
    if (const auto* refusal = std::get_if<ImageError>(&c.verdict)) {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error(), *refusal);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), FlashError(flash_error::Image{*refusal}));
      // Refused before the port is opened: nothing erased, nothing written.
      EXPECT_EQ(opened_.size(), opened_before);
      EXPECT_TRUE(fake->requests().empty());
      EXPECT_TRUE(recorder.reports().empty());
      return;
    }
    const Flashed& flashed = std::get<Flashed>(c.verdict);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_TRUE(info->complete);
    EXPECT_EQ(info->kind_label(), "Complete flash image");
    // Inspection alone already fixes the offset, so this also holds for the ESP32-S2 files, which
    // are not written to a fake board.
    EXPECT_EQ(write_offset(*info), flashed.offset);
    EXPECT_EQ(info->version, flashed.version);
    if (!fake_chip(c.chip_id)) return;  // the stand-in refuses it as another chip
    ASSERT_TRUE(result) << result.error().text();
    // One write, from the offset: below it the old flash, and at 0x20000 only what the file
    // holds there.
    std::vector<std::uint32_t> begin_offsets;
    // Collects every FLASH_BEGIN. The comparison with a one-element list then shows that the file
    // went out in a single write, without a separate erase or a second region.
    for (const auto& r : fake->requests()) {
      if (r.command == kFlashBeginCode) begin_offsets.push_back(r.words.at(3));
    }
    EXPECT_EQ(begin_offsets, std::vector<std::uint32_t>{flashed.offset});
    // Compares at least the first 0x30000 bytes, which includes the application's usual place at
    // 0x20000. For longer files the extra 0x2000 leaves room for the rounding to a sector and at
    // least one whole untouched sector behind it.
    const std::size_t window = std::max<std::size_t>(0x30000, flashed.offset + c.image.size() + 0x2000);
    EXPECT_EQ(first_difference(fake->flash(0, window), flash_after(c.image, flashed.offset, window)), std::nullopt);
    EXPECT_EQ(fake->count(kSpiFlashMd5Code), 1u);
    EXPECT_TRUE(fake->protocol_errors().empty()) << fake->protocol_errors().front();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// The first of the two flags passed to flash_blocking asks for the whole flash to be erased. The
// run then has an Erasing phase, and the usual write follows unchanged.
TEST_F(FlasherTest, EraseAllErasesFirst) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  const auto image = testkit::application_image(3000);
  const auto result = flash_blocking(fake->port_path(), true, true, image, 0x20000,
                                     recorder_.callback(), environment());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(recorder_.phases(),
            (std::vector<Phase>{Phase::Detected, Phase::Erasing, Phase::Writing, Phase::Verifying,
                                Phase::Rebooting, Phase::Done}));
  // The first FLASH_BEGIN covers the whole flash from 0 and carries no blocks.
  std::vector<testkit::FakeRomRequest> begins;
  for (const auto& r : fake->requests()) {
    if (r.command == kFlashBeginCode) begins.push_back(r);
  }
  // Asserted rather than expected, because the next lines index both requests.
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_EQ(begins[0].words, (std::vector<std::uint32_t>{4u * 1024 * 1024, 0, 0x400, 0}));
  EXPECT_EQ(begins[1].words.at(3), 0x20000u);
  // This address lies far above the image, so in a run without the full erase it would still hold
  // 0x5A. Finding 0xFF shows that the erase reached it.
  const auto elsewhere = fake->flash(0x300000, 0x1000);
  EXPECT_TRUE(std::all_of(elsewhere.begin(), elsewhere.end(), [](auto b) { return b == 0xFF; }));
  EXPECT_EQ(fake->flash(0x20000, image.size()), image);
}

// No expected chip is passed, so the file is accepted at first and the mismatch shows when the
// board has been identified. A full erase is requested as well, to make sure that even this waits
// for the chip check.
TEST_F(FlasherTest, WrongChipIsRefusedAfterDetectionBeforeAnyWrite) {
  auto fake = start_fake(chip_options(FakeChip::Esp32S3));
  ASSERT_TRUE(fake);
  const auto image = testkit::application_image(4096, 0);  // built for esp32
  asio::io_context io;
  asio::thread_pool pool(1);
  const auto result = testkit::run_awaitable(
      io, flash_image(image, std::nullopt, fake->port_path(), true, recorder_.callback(),
                      pool.get_executor(), environment()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            FlashError(flash_error::Image{image_error::WrongChip{"esp32", "esp32s3"}}));
  EXPECT_EQ(
      result.error().text(),
      "the image was rejected: this image is built for esp32, but your controller is an esp32s3");
  EXPECT_EQ(result.error().user_message(),
            "That firmware is built for an ESP32 board, but your controller is an ESP32-S3.");
  EXPECT_FALSE(result.error().recovery());
  // Detected is missing although the chip was read: the comparison with the image comes before
  // that report.
  EXPECT_EQ(recorder_.phases(), (std::vector<Phase>{Phase::Connecting}));
  EXPECT_GT(fake->count(0x0A), 0u);  // the chip was read
  EXPECT_EQ(fake->count(kFlashBeginCode), 0u);
  EXPECT_EQ(fake->count(0x03), 0u);
}

TEST_F(FlasherTest, AnImageForAChipWithoutANameIsRefusedOnceTheBoardIsKnown) {
  // Chip ids 23 (ESP32-C5) and 18 (ESP32-P4), which the chip table does not name: the file passes
  // without an expected chip, and the detected ESP32-C3 refuses it before anything is erased.
  for (const std::uint16_t chip_id : {23, 18}) {
    SCOPED_TRACE(chip_id);
    auto fake = start_fake(chip_options(FakeChip::Esp32C3));
    ASSERT_TRUE(fake);
    const auto image = testkit::application_image(2048, chip_id);
    Recorder recorder;
    asio::io_context io;
    asio::thread_pool pool(1);
    const auto result = testkit::run_awaitable(
        io, flash_image(image, std::nullopt, fake->port_path(), false, recorder.callback(), pool.get_executor(),
                        environment()));
    ASSERT_FALSE(result);
    // A chip without a name is described by its number, both in the error and in the sentence for
    // the user.
    const std::string image_chip = fmt::format("chip id {}", chip_id);
    EXPECT_EQ(result.error(), FlashError(flash_error::Image{image_error::WrongChip{image_chip, "esp32c3"}}));
    EXPECT_EQ(result.error().user_message(),
              fmt::format("That firmware is built for another chip ({}), but your controller is an ESP32-C3.",
                          image_chip));
    EXPECT_GT(fake->count(0x0A), 0u);  // the chip was read
    EXPECT_EQ(fake->count(kFlashBeginCode), 0u);
    EXPECT_EQ(fake->count(0x03), 0u);
  }
}

TEST_F(FlasherTest, SilentOrGarbageBootloaderGivesBootloader) {
  // A board that says nothing and one that answers noise must end in the same error, with no
  // difference visible to the user.
  for (const FakeBehaviour behaviour : {FakeBehaviour::Silent, FakeBehaviour::Garbage}) {
    auto fake = start_fake(behaviour_options(behaviour));
    ASSERT_TRUE(fake);
    Recorder recorder;
    log::Capture capture;
    const auto result = flash_blocking(fake->port_path(), true, true, testkit::application_image(2048),
                                       0x20000, recorder.callback(), environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), FlashError(flash_error::Bootloader{}));
    EXPECT_EQ(result.error().text(), "the controller could not be contacted in bootloader mode");
    EXPECT_EQ(result.error().user_message(),
              "Borvane could not put your controller into update mode.");
    EXPECT_TRUE(result.error().recovery());
    // No report at all, not even Connecting, because flash_blocking does not send that one and the
    // board was never detected.
    EXPECT_TRUE(recorder.reports().empty());
    const auto warnings = capture.find("flashing library failed to enter the bootloader");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    // The logged error names the command that got no proper answer. A missing field turns into an
    // empty string and fails the check instead of being dereferenced.
    EXPECT_NE(warnings[0].field("error").value_or("").find("SYNC"), std::string::npos);
    EXPECT_EQ(fake->count(kFlashBeginCode), 0u);
  }
}

// The board acknowledges every block, so the transfer looks complete and the comparison of the MD5
// sums is what must stop the run.
TEST_F(FlasherTest, BlockLandingAlteredFailsVerificationAndNeverReportsDone) {
  auto fake = start_fake(altered_options(3));
  ASSERT_TRUE(fake);
  const auto result = flash_blocking(fake->port_path(), false, true, testkit::application_image(8192),
                                     0x20000, recorder_.callback(), environment());
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<flash_error::Flash>(result.error()));
  EXPECT_NE(result.error().text().find("flashing failed: verification failed"), std::string::npos)
      << result.error().text();
  EXPECT_EQ(result.error().user_message(), "The firmware could not be installed.");
  EXPECT_TRUE(result.error().recovery());
  // Rebooting is absent as well as Done: a board whose flash does not match is not restarted into
  // it.
  EXPECT_EQ(recorder_.phases(),
            (std::vector<Phase>{Phase::Detected, Phase::Writing, Phase::Verifying}));
  EXPECT_EQ(failed_progress(result.error()),
            FlashProgress(flash_progress::Failed{"The firmware could not be installed.", true}));
}

// The sequence numbers of the FLASH_DATA requests, in order.
std::vector<std::uint32_t> data_sequences(const FakeRomBootloader& fake) {
  std::vector<std::uint32_t> out;
  for (const auto& r : fake.requests()) {
    // The second word of FLASH_DATA is the sequence number. A block that is sent again keeps its
    // number, so repeats show up as duplicates in the list.
    if (r.command == kFlashDataCode) out.push_back(r.words.at(1));
  }
  return out;
}

TEST_F(FlasherTest, ABlockGarbledOnceIsSentAgainAndTheFlashVerifies) {
  auto fake = start_fake(corrupt_options(3, 1));
  ASSERT_TRUE(fake);
  // 8192 bytes make eight blocks of 1 KiB, numbered 0 to 7, so the garbled block 3 lies in the
  // middle of the write.
  const auto image = testkit::application_image(8192);
  const auto result = flash_blocking(fake->port_path(), false, true, image, 0x20000,
                                     recorder_.callback(), environment());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(fake->flash(0x20000, image.size()), image);
  // Block 3 was refused with a checksum error once and sent again under its own number.
  EXPECT_EQ(data_sequences(*fake), (std::vector<std::uint32_t>{0, 1, 2, 3, 3, 4, 5, 6, 7}));
  EXPECT_EQ(fake->count(kSpiFlashMd5Code), 1u);
  EXPECT_EQ(recorder_.phases().back(), Phase::Done);
}

TEST_F(FlasherTest, ABlockGarbledEveryTimeFailsAfterItsRetries) {
  auto fake = start_fake(corrupt_options(3, std::nullopt));
  ASSERT_TRUE(fake);
  const auto result = flash_blocking(fake->port_path(), false, true, testkit::application_image(8192),
                                     0x20000, recorder_.callback(), environment());
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<flash_error::Flash>(result.error()));
  EXPECT_EQ(result.error().text(), "flashing failed: FLASH_DATA failed: 0x07 invalid CRC in message");
  EXPECT_TRUE(result.error().recovery());
  // Block 3 goes out three times, once and then two retries. The blocks after it are not sent,
  // because the write ends with the error.
  EXPECT_EQ(data_sequences(*fake), (std::vector<std::uint32_t>{0, 1, 2, 3, 3, 3}));
  EXPECT_EQ(recorder_.phases(), (std::vector<Phase>{Phase::Detected, Phase::Writing}));
}

TEST_F(FlasherTest, GarbageInTheMiddleOfTheWriteEndsWithFlash) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  Recorder recorder;
  // The callback switches the board's behaviour while the write is running, so it needs access to
  // the board that start_fake returned. The unique_ptr stays in the test and outlives the call.
  FakeRomBootloader* raw = fake.get();
  const ProgressCallback record = recorder.callback();
  // Once the write has begun, the bootloader starts answering noise.
  const ProgressCallback turn_bad = [&](const FlashProgress& p) {
    record(p);
    const auto* w = std::get_if<flash_progress::Writing>(&p);
    // The first Writing report has 0 bytes written and is skipped, so at least one block is
    // accepted before the answers turn to noise.
    if (w && w->written > 0) raw->set_behaviour(FakeBehaviour::Garbage);
  };
  const auto result = flash_blocking(fake->port_path(), false, true, testkit::application_image(4096),
                                     0x20000, turn_bad, environment());
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<flash_error::Flash>(result.error()));
  EXPECT_NE(result.error().text().find("FLASH_DATA"), std::string::npos) << result.error().text();
  EXPECT_EQ(recorder.phases(), (std::vector<Phase>{Phase::Detected, Phase::Writing}));
}

TEST_F(FlasherTest, ListedPortMatchesCaseInsensitivelyAndIsOpenedAsRequested) {
  FakeRomOptions options = chip_options(FakeChip::Esp32C3);
  options.bridge = testkit::FakeBridge::UsbJtagSerial;
  auto fake = start_fake(options);
  ASSERT_TRUE(fake);
  std::string listed_name = fake->port_path();
  // The listing spells the path in capitals while the caller uses the real one, so a match needs a
  // comparison without regard to case. The cast to unsigned char is required because toupper is
  // undefined for negative values.
  for (char& c : listed_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Espressif's USB-JTAG-serial bridge: its own reset sequence, with longer pauses.
  listed_.push_back(listed("/dev/ttyS0", serial::PortType::Other));
  listed_.push_back(listed(listed_name, serial::PortType::Usb, 0x303A, 0x1001));
  const auto result =
      flash_blocking(fake->port_path(), false, true, testkit::application_image(1024, 5), 0x20000,
                     recorder_.callback(), environment());
  ASSERT_TRUE(result) << result.error().text();
  // The path given by the caller is opened, not the spelling from the listing, which would not
  // exist on a case-sensitive file system.
  EXPECT_EQ(opened_, (std::vector<std::string>{fake->port_path()}));
  // Bootloader entry 100+100+100 ms, the baud settle 50 ms, the hard reset 200 ms.
  EXPECT_EQ(sleeps_, (std::vector<long>{100, 100, 100, 50, 200}));
}

constexpr std::uint8_t kWriteRegCode = 0x09;
constexpr std::uint8_t kReadRegCode = 0x0A;
constexpr std::uint8_t kSpiAttachCode = 0x0D;

// What the flasher asks of the ROM's registers between the chip detection and SPI_ATTACH.
std::vector<std::vector<std::uint32_t>> register_requests_before_attach(const FakeRomBootloader& fake) {
  std::vector<std::vector<std::uint32_t>> out;
  // Detection reads a register too. The first READ_REG is therefore skipped, and from then on
  // reads and writes are both collected.
  bool detected = false;
  for (const auto& r : fake.requests()) {
    // The list ends at the first SPI_ATTACH, so a watchdog request sent after it would be missing
    // from the result and fail the comparison.
    if (r.command == kSpiAttachCode) break;
    if (r.command == kReadRegCode && !detected) {
      detected = true;  // the chip-detect read
      continue;
    }
    if (r.command == kWriteRegCode || r.command == kReadRegCode) {
      // Each entry begins with the command code, so reads and writes can be compared as one
      // ordered list.
      std::vector<std::uint32_t> entry{r.command};
      entry.insert(entry.end(), r.words.begin(), r.words.end());
      out.push_back(std::move(entry));
    }
  }
  return out;
}

TEST_F(FlasherTest, OnTheChipsOwnUsbPortItsWatchdogsAreSwitchedOffBeforeTheFlashIsAttached) {
  // The maker's sequence: RTC watchdog unlocked, off, locked; super watchdog unlocked, set to
  // feed itself (its value read just before), locked.
  struct Case {
    FakeChip chip;
    std::uint16_t chip_id;
    // The first four are register addresses, super_key is the value that unlocks the super
    // watchdog and auto_feed is the bit that makes it feed itself. The key for the RTC watchdog is
    // the same in all rows and stands in the expected requests below.
    std::uint32_t rtc_protect, rtc_config, super_protect, super_config, super_key, auto_feed;
  };
  const std::vector<Case> cases{
      {FakeChip::Esp32S3, 9, 0x600080B0, 0x60008098, 0x600080B8, 0x600080B4, 0x8F1D312A, 0x80000000},
      {FakeChip::Esp32C3, 5, 0x600080A8, 0x60008090, 0x600080B0, 0x600080AC, 0x8F1D312A, 0x80000000},
      {FakeChip::Esp32C6, 13, 0x600B1C18, 0x600B1C00, 0x600B1C20, 0x600B1C1C, 0x50D83AA1, 0x40000},
      {FakeChip::Esp32H2, 16, 0x600B1C1C, 0x600B1C00, 0x600B1C24, 0x600B1C20, 0x50D83AA1, 0x40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip_id);
    FakeRomOptions options = chip_options(c.chip);
    options.bridge = testkit::FakeBridge::UsbJtagSerial;
    auto fake = start_fake(options);
    ASSERT_TRUE(fake);
    // The listing with these USB ids tells the flasher that the port is the chip's own. Without
    // such an entry the watchdogs are left alone, as the next test shows.
    listed_ = {listed(fake->port_path(), serial::PortType::Usb, 0x303A, 0x1001)};
    // The registers while the image is written, before the reset after it restores them.
    std::uint32_t rtc_during = 0, super_during = 0;
    Recorder recorder;
    const ProgressCallback record = recorder.callback();
    // Records the report first and then samples the registers at Verifying, when the image has
    // been written and the reset at the end has not yet happened.
    const ProgressCallback look = [&](const FlashProgress& p) {
      record(p);
      if (p.phase() == Phase::Verifying) {
        rtc_during = fake->register_value(c.rtc_config);
        super_during = fake->register_value(c.super_config);
      }
    };
    const auto image = testkit::application_image(4096, c.chip_id);
    const auto result = flash_blocking(fake->port_path(), false, true, image, 0x20000, look, environment());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(fake->flash(0x20000, image.size()), image);
    // Short names keep the table below readable. The words of a WRITE_REG are the address, the
    // value, the mask and a final 0, and the full mask replaces the whole register.
    const std::uint32_t w = kWriteRegCode, r = kReadRegCode, all = 0xFFFFFFFF;
    EXPECT_EQ(register_requests_before_attach(*fake),
              (std::vector<std::vector<std::uint32_t>>{
                  {w, c.rtc_protect, 0x50D83AA1, all, 0},
                  {w, c.rtc_config, 0, all, 0},
                  {w, c.rtc_protect, 0, all, 0},
                  {w, c.super_protect, c.super_key, all, 0},
                  {r, c.super_config},
                  {w, c.super_config, FakeRomBootloader::kSuperWatchdogCounting | c.auto_feed, all, 0},
                  {w, c.super_protect, 0, all, 0},
              }));
    EXPECT_EQ(fake->count(kWriteRegCode), 6u);
    // Each write reached its register: the keys were in place when they had to be.
    EXPECT_EQ(rtc_during, 0u);
    // The bit that was set before is still there, because the flasher writes back the value it has
    // just read with the auto-feed bit added.
    EXPECT_EQ(super_during, FakeRomBootloader::kSuperWatchdogCounting | c.auto_feed);
    EXPECT_TRUE(fake->protocol_errors().empty()) << fake->protocol_errors().front();
    EXPECT_EQ(recorder.phases().back(), Phase::Done);
  }
}

TEST_F(FlasherTest, OverAUartBridgeNoWatchdogIsTouched) {
  // The same chips behind a USB-to-UART chip (listed, or not listed at all): their own USB port
  // is not in use, so its watchdogs are left alone.
  const std::vector<std::pair<FakeChip, std::uint16_t>> chips{
      {FakeChip::Esp32S3, 9}, {FakeChip::Esp32C3, 5}, {FakeChip::Esp32C6, 13}, {FakeChip::Esp32H2, 16}};
  for (const auto& [chip, chip_id] : chips) {
    for (const bool is_listed : {true, false}) {
      auto fake = start_fake(chip_options(chip));
      ASSERT_TRUE(fake);
      // Entries from earlier rounds must go, or a board that should count as unlisted could still
      // be found under a path that was used before.
      listed_.clear();
      if (is_listed) listed_.push_back(listed(fake->port_path(), serial::PortType::Usb, 0x10C4, 0xEA60));
      const auto result = flash_blocking(fake->port_path(), false, true, testkit::application_image(2048, chip_id),
                                         0x20000, recorder_.callback(), environment());
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(fake->count(kWriteRegCode), 0u);
      EXPECT_TRUE(register_requests_before_attach(*fake).empty());
    }
  }
  // An ESP32 has no such port, even where its board's bridge is listed and resets as one.
  FakeRomOptions esp32_options = chip_options(FakeChip::Esp32);
  esp32_options.bridge = testkit::FakeBridge::UsbJtagSerial;
  auto esp32 = start_fake(esp32_options);
  ASSERT_TRUE(esp32);
  // The listing looks exactly like a chip's own USB port, so this run shows that the detected chip
  // has a say too: an ESP32 gets no register writes even then.
  listed_ = {listed(esp32->port_path(), serial::PortType::Usb, 0x303A, 0x1001)};
  ASSERT_TRUE(flash_blocking(esp32->port_path(), false, true, testkit::application_image(2048), 0x20000,
                             recorder_.callback(), environment()));
  EXPECT_EQ(esp32->count(kWriteRegCode), 0u);
}

TEST_F(FlasherTest, ARefusedWatchdogWriteIsAFlashErrorBeforeAnythingIsWritten) {
  FakeRomOptions options = chip_options(FakeChip::Esp32S3);
  options.bridge = testkit::FakeBridge::UsbJtagSerial;
  // This is the second write of the sequence. The unlocking before it succeeds, so the failure
  // comes in the middle and not at the first request.
  options.refused_write_register = 0x60008098;  // the RTC watchdog's configuration
  auto fake = start_fake(options);
  ASSERT_TRUE(fake);
  listed_ = {listed(fake->port_path(), serial::PortType::Usb, 0x303A, 0x1001)};
  const auto result = flash_blocking(fake->port_path(), true, true, testkit::application_image(2048, 9),
                                     0x20000, recorder_.callback(), environment());
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<flash_error::Flash>(result.error()));
  EXPECT_EQ(result.error().text(),
            "flashing failed: switching off the watchdogs of the chip's USB port: WRITE_REG failed: 0x06 "
            "failed to act on received message");
  EXPECT_EQ(result.error().user_message(), "The firmware could not be installed.");
  EXPECT_TRUE(result.error().recovery());
  EXPECT_EQ(failed_progress(result.error()),
            FlashProgress(flash_progress::Failed{"The firmware could not be installed.", true}));
  // Not even Detected is reported, since the watchdogs are handled before that report. With the
  // erase flag set, the missing FLASH_BEGIN below also shows that nothing was erased.
  EXPECT_TRUE(recorder_.reports().empty());
  EXPECT_EQ(fake->count(kSpiAttachCode), 0u);
  EXPECT_EQ(fake->count(kFlashBeginCode), 0u);
}

// A serial link whose driver refuses the modem-control lines.
class NoControlLines final : public ForwardingLink {
 public:
  using ForwardingLink::ForwardingLink;
  LinkResult<void> set_dtr(bool) override { return refused(); }
  LinkResult<void> set_rts(bool) override { return refused(); }

 private:
  static LinkResult<void> refused() {
    // The kind is Other here, while SerialPortLink itself reports Unsupported for a port without
    // lines. The flasher has to go on in both cases, so it cannot depend on that one kind.
    return std::unexpected(serial::SerialPortError{serial::SerialErrorKind::Other, ENOTTY,
                                                   "ioctl TIOCMSET: Inappropriate ioctl for device"});
  }
};

TEST_F(FlasherTest, RefusedControlLinesMeanNoResetsNotAFailure) {
  auto fake = start_fake(held_in_loader());
  ASSERT_TRUE(fake);
  auto env = environment();
  // Replaces just the opener. The sleep from environment() stays, which is why the pauses can
  // still be checked, while opened_ and writes_ are not filled in this test.
  env.open_port =
      [](const std::string& path,
         std::uint32_t baud) -> std::expected<std::unique_ptr<SerialLink>, serial::SerialPortError> {
    auto link = SerialPortLink::open(path, baud);
    if (!link) return std::unexpected(link.error());
    return std::make_unique<NoControlLines>(std::move(*link));
  };
  const auto image = testkit::application_image(2048);
  const auto result =
      flash_blocking(fake->port_path(), false, true, image, 0x20000, recorder_.callback(), env);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(fake->flash(0x20000, image.size()), image);
  // No "rebooting": the board must be reset by hand, and "done" says so.
  EXPECT_EQ(recorder_.phases(),
            (std::vector<Phase>{Phase::Detected, Phase::Writing, Phase::Verifying, Phase::Done}));
  ASSERT_EQ(recorder_.all<flash_progress::Done>().size(), 1u);
  EXPECT_TRUE(recorder_.all<flash_progress::Done>()[0].resetByHand);
  EXPECT_EQ(sleeps_, (std::vector<long>{50}));  // only the baud settle: no reset pauses
  // Without the lines the ROM is asked to run the new firmware, after the MD5 and as the last
  // request (the loader is gone after it).
  EXPECT_TRUE(fake->protocol_errors().empty()) << fake->protocol_errors().front();
  const auto requests = fake->requests();
  // Guards the index below: with fewer than two requests, size() - 2 would wrap round to a huge
  // number.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].command, kSpiFlashMd5Code);
  EXPECT_EQ(requests.back().command, kFlashEndCode);
  EXPECT_EQ(requests.back().words, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(fake->left_loader());
}

TEST_F(FlasherTest, UnlistedPortUsesTheClassicReset) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  const auto result = flash_blocking(fake->port_path(), false, true, testkit::application_image(1024),
                                     0x20000, recorder_.callback(), environment());
  ASSERT_TRUE(result) << result.error().text();
  // The entry takes 100 and 50 ms, the change of baud rate 50 ms and the final reset 100 ms. A
  // port that is not in the listing gets this sequence instead of the longer pauses of the USB
  // bridge.
  EXPECT_EQ(sleeps_, (std::vector<long>{100, 50, 50, 100}));
}

TEST_F(FlasherTest, BluetoothOrUnopenablePortGivesPort) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  // The path belongs to a working port that could be opened, so the refusal rests on the listed
  // type alone, and opened_ stays empty.
  listed_.push_back(listed(fake->port_path(), serial::PortType::Bluetooth));
  auto result = flash_blocking(fake->port_path(), false, true, testkit::application_image(1024),
                               0x20000, recorder_.callback(), environment());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), FlashError(flash_error::Port{fake->port_path()}));
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(fake->requests().empty());

  // The second half needs an empty listing, so that the error now comes from the opening itself,
  // for a path that does not exist.
  listed_.clear();
  result = flash_blocking("/dev/borvane-no-such-port", false, true, testkit::application_image(1024),
                          0x20000, recorder_.callback(), environment());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "port /dev/borvane-no-such-port could not be opened");
  EXPECT_EQ(result.error().user_message(),
            "/dev/borvane-no-such-port could not be opened. Another program may be using it.");
  EXPECT_FALSE(result.error().recovery());
  EXPECT_TRUE(recorder_.reports().empty());
}

TEST_F(FlasherTest, RefusedImageNeverTouchesThePort) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  // Each row names the check that must refuse it. Twenty bytes of 0xE9 begin with the right magic,
  // so their size is what fails, and the third image is one byte over the limit.
  const std::vector<std::pair<std::vector<std::uint8_t>, ImageError>> cases{
      {{}, image_error::Empty{}},
      {std::vector<std::uint8_t>(20, 0xE9), image_error::TooSmall{20}},
      {testkit::application_image(kMaxApplicationImageSize + 1),
       image_error::TooLarge{kMaxApplicationImageSize + 1}},
      {std::vector<std::uint8_t>(64, 0x42), image_error::NotEsp32{0x42}},
      {testkit::application_image(1024, 9), image_error::WrongChip{"esp32s3", "esp32"}},
      // Bootloaders, with and without their descriptor, and for another chip than the board's.
      {testkit::bootloader_image(0), image_error::BootloaderImage{"esp32"}},
      {testkit::bootloader_image(0, false), image_error::BootloaderImage{"esp32"}},
      {testkit::bootloader_image(9, true, true), image_error::BootloaderImage{"esp32s3"}},
      {testkit::bootloader_image(9, false), image_error::BootloaderImage{"esp32s3"}},
      {testkit::bootloader_image(5), image_error::BootloaderImage{"esp32c3"}},
      {testkit::bootloader_image(5, false, true), image_error::BootloaderImage{"esp32c3"}},
  };
  for (const auto& [image, error] : cases) {
    asio::io_context io;
    asio::thread_pool pool(1);
    Recorder recorder;
    const auto result = testkit::run_awaitable(
        io, flash_image(image, std::string("esp32"), fake->port_path(), false, recorder.callback(),
                        pool.get_executor(), environment()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), FlashError(flash_error::Image{error}));
    EXPECT_TRUE(recorder.reports().empty());
  }
  // Checked once after the loop, because opened_ and the board's requests collect over all rows.
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(FlasherTest, DoneCarriesWholeMillisecondsOfTheWrite) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  // Advances by a fixed step on every reading, so the write "takes" exactly that long.
  testkit::SteppingClock clock(std::chrono::nanoseconds(12'345'600'000));
  auto env = environment();
  // Replaces just the flasher's own clock. The board and the skipped pauses stay on the fixture's
  // clock, so the reset timing is not disturbed.
  env.clock = &clock;
  const auto result = flash_blocking(fake->port_path(), false, true, testkit::application_image(1024),
                                     0x20000, recorder_.callback(), env);
  ASSERT_TRUE(result) << result.error().text();
  // One step is 12'345.6 ms and is cut to 12'345, not rounded up. The result holds as long as the
  // clock is read once at the start and once at the end; a reading in between would add another
  // step.
  EXPECT_EQ(recorder_.all<flash_progress::Done>(), (std::vector<flash_progress::Done>{{12'345}}));
  EXPECT_EQ(to_compact(recorder_.reports().back()),
            R"({"phase":"done","detail":{"durationMs":12345,"resetByHand":false}})");
}

TEST_F(FlasherTest, ABoardWithASlowEnLineEntersTheLoaderOnTheLongHold) {
  // The chip samples IO0 300 ms after EN rises: the short hold has released IO0 by then, the
  // long one has not.
  FakeRomOptions slow;
  slow.start_delay = std::chrono::milliseconds(300);
  auto fake = start_fake(slow);
  ASSERT_TRUE(fake);
  auto env = environment();
  // The default number of attempts is restored so that the test uses the same alternation of short
  // and long holds as a real run.
  env.loader.connect_attempts = LoaderOptions{}.connect_attempts;
  const auto image = testkit::application_image(2048);
  const auto result =
      flash_blocking(fake->port_path(), false, true, image, 0x20000, recorder_.callback(), env);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(fake->flash(0x20000, image.size()), image);
  // The short hold lets IO0 go after 50 ms, before the sample at 300 ms, so that reset starts the
  // firmware. The long one lasts 550 ms and covers the sample, which makes exactly one entry into
  // the loader.
  EXPECT_EQ(fake->loader_starts(), 1);
  EXPECT_EQ(recorder_.phases().back(), Phase::Done);
}

TEST_F(FlasherTest, ABoardThatNeverAnswersGetsEveryAttemptWithinTheBound) {
  auto fake = start_fake(behaviour_options(FakeBehaviour::Silent));
  ASSERT_TRUE(fake);
  auto env = environment();
  // The default is what a user meets, so the time limit at the end is worth checking only with it.
  // The twelve pauses expected below are six attempts of two pauses each.
  env.loader.connect_attempts = LoaderOptions{}.connect_attempts;
  const auto result = flash_blocking(fake->port_path(), false, true, testkit::application_image(1024),
                                     0x20000, recorder_.callback(), env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), FlashError(flash_error::Bootloader{}));
  EXPECT_TRUE(failed_progress(result.error()) ==
              FlashProgress(flash_progress::Failed{
                  "Borvane could not put your controller into update mode.", true}));
  // The short and the long IO0 hold in turn, the short one first.
  EXPECT_EQ(sleeps_, (std::vector<long>{100, 50, 100, 550, 100, 50, 100, 550, 100, 50, 100, 550}));
  // Every pause plus every SYNC's wait: the manual steps come within 10 s.
  EXPECT_EQ(writes_, env.loader.connect_attempts * env.loader.syncs_per_attempt);
  // writes_ counts nothing but SYNC requests here, since a silent board never lets the flasher
  // past them. Each one is charged with its full time-out.
  long total = writes_ * env.loader.sync_timeout.count();
  // The pauses add up to 2'400 ms, three times 150 and three times 650, which leaves 7'600 ms of
  // the limit for the SYNC waits.
  for (const long ms : sleeps_) total += ms;
  EXPECT_LE(total, 10'000);
}

TEST_F(FlasherTest, AnEraseAllWaitsAsLongAsTheFlashTakes) {
  // Longer than a command's default time-out for the whole 4 MiB.
  FakeRomOptions slow;
  // At this rate the erase of the whole 4 MiB takes four seconds, so a fixed time-out for every
  // command would give up before the board has answered.
  slow.erase_time_per_mib = std::chrono::milliseconds(1000);
  auto fake = start_fake(slow);
  ASSERT_TRUE(fake);
  const auto image = testkit::application_image(2048);
  const auto result = flash_blocking(fake->port_path(), true, true, image, 0x20000,
                                     recorder_.callback(), environment());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(fake->flash(0x20000, image.size()), image);
}

// No board is started, because the opener throws before any port exists. The exception has to come
// back as an ordinary error in the result and must not escape from the worker thread.
TEST_F(FlasherTest, AbnormalEndOfTheWorkerIsAFlashError) {
  asio::io_context io;
  asio::thread_pool pool(1);
  auto env = environment();
  env.open_port = [](const std::string&,
                     std::uint32_t) -> std::expected<std::unique_ptr<SerialLink>, serial::SerialPortError> {
    throw std::runtime_error("worker fault");
  };
  const auto result = testkit::run_awaitable(
      io, flash_image(testkit::application_image(1024), std::nullopt, "/dev/whatever", false,
                      recorder_.callback(), pool.get_executor(), env));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), FlashError(flash_error::Flash{"worker fault"}));
  // Connecting was already reported when the opener threw, and no Failed report follows: the
  // caller has to make that one from the returned error.
  EXPECT_EQ(recorder_.phases(), (std::vector<Phase>{Phase::Connecting}));
}

}  // namespace
}  // namespace bv::firmware
