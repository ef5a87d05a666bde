// Throughput of a 1 MiB flash write through our ROM-bootloader client to the fake ESP32 ROM
// bootloader over a pseudo-terminal: shows the client adds no pauses of its own per block.

#include <benchmark/benchmark.h>

#include <vector>

#include "bv/firmware/esp_loader.hpp"
#include "bv/firmware/serial_port_link.hpp"
#include "bv/testkit/fake_rom_bootloader.hpp"

namespace {

class NoProgress final : public bv::firmware::WriteProgress {
 public:
  void start(std::uint64_t) override {}
  void update(std::uint64_t) override {}
  void verification_started() override {}
  void finished() override {}
};

void BM_FlashWrite1MiBToFakeRom(benchmark::State& state) {
  auto fake = bv::testkit::FakeRomBootloader::start();
  if (!fake) {
    state.SkipWithError(fake.error().c_str());
    return;
  }
  auto link =
      bv::firmware::SerialPortLink::open((*fake)->port_path(), bv::firmware::kBootloaderBaud);
  if (!link) {
    state.SkipWithError(link.error().text.c_str());
    return;
  }
  bv::firmware::LoaderOptions options;
  options.sleep = [](std::chrono::milliseconds) {};  // a pty has no control lines to wait for
  bv::firmware::EspLoader loader(**link, {}, options);
  if (auto c = loader.connect(); !c) {
    state.SkipWithError(c.error().message.c_str());
    return;
  }
  std::vector<std::uint8_t> image(1024 * 1024);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  image[0] = 0xE9;
  const bool verify = state.range(0) != 0;
  NoProgress progress;
  for (auto _ : state) {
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
