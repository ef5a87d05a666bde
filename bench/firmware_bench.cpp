// Throughput of a 1 MiB flash write through our ROM-bootloader client to the fake ESP32 ROM
// bootloader over a pseudo-terminal: shows the client adds no pauses of its own per block.

#include <benchmark/benchmark.h>

#include <vector>

#include "bv/firmware/esp_loader.hpp"
#include "bv/firmware/serial_port_link.hpp"
#include "bv/testkit/fake_rom_bootloader.hpp"
#include "fake_board_link.hpp"

namespace {

class NoProgress final : public bv::firmware::WriteProgress {
 public:
  void start(std::uint64_t) override {}
  void update(std::uint64_t) override {}
  void verification_started() override {}
  void finished() override {}
};

void BM_FlashWrite1MiBToFakeRom(benchmark::State& state) {
  // The board's erase time is the fake's, not the client's: left out of what is measured. Its
  // reset pauses pass on a clock that skips them.
  bv::firmware::SkippedSleepClock clock;
  bv::testkit::FakeRomOptions board;
  board.erase_time_per_mib = std::chrono::milliseconds(0);
  board.clock = &clock;
  auto fake = bv::testkit::FakeRomBootloader::start(board);
  if (!fake) {
    state.SkipWithError(fake.error().c_str());
    return;
  }
  auto port =
      bv::firmware::SerialPortLink::open((*fake)->port_path(), bv::firmware::kBootloaderBaud);
  if (!port) {
    state.SkipWithError(port.error().text.c_str());
    return;
  }
  // The reset lines reach the fake board through the seam.
  bv::firmware::FakeBoardLink link(std::move(*port), **fake);
  bv::firmware::LoaderOptions options;
  options.sleep = [&clock](std::chrono::milliseconds ms) { clock.skip(ms); };
  std::vector<std::uint8_t> image(1024 * 1024);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  image[0] = 0xE9;
  const bool verify = state.range(0) != 0;
  NoProgress progress;
  for (auto _ : state) {
    // Each write ends with a reset into the new firmware: the next one enters the loader again.
    state.PauseTiming();
    (void)link.set_baud(bv::firmware::kBootloaderBaud);
    bv::firmware::EspLoader loader(link, {}, options);
    auto c = loader.connect();
    if (c) c = loader.attach_flash();
    if (!c) {
      state.SkipWithError(c.error().message.c_str());
      break;
    }
    state.ResumeTiming();
    auto r = loader.write_flash(0x100000, image, progress, verify);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_FlashWrite1MiBToFakeRom)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("verify")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
