// The controller protocol's hot paths: building a fan frame (every engine tick, up to 500/s) and
// decoding the controller's stream.

#include <benchmark/benchmark.h>

#include <vector>

#include "bv/protocol/frame_codec.hpp"

namespace {

using bv::protocol::FrameDecoder;
using bv::protocol::Message;

void BM_EncodeFanSetMulti(benchmark::State& state) {
  bv::protocol::FanSetMulti m{{100, 250, 1000, 0, 999, 1200}, 0};
  for (auto _ : state) {
    // A new sequence number on each pass keeps the encoder from being handed the same message
    // twice in a row.
    ++m.seq;
    auto frame = bv::protocol::encode(m);
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeFanSetMulti);

// A controller's typical traffic: status reports, heartbeat replies, logs, a Wi-Fi state.
std::vector<std::uint8_t> mixed_stream(std::size_t& frames) {
  bv::protocol::Status status;
  status.uptime_ms = 123456;
  status.applied_left = 500;
  status.flags = 0x14;
  const std::vector<Message> messages = {
      bv::protocol::StatusMulti{status, {1, 2, 3, 4}},
      bv::protocol::HeartbeatAck{{1000, 7}},
      status,
      bv::protocol::Log{{2, "fan 3 tach timeout"}},
      bv::protocol::WifiState{bv::core::WifiConnState::Connected, -61, {192, 168, 1, 20}, "garage"},
      bv::protocol::RpmReport{1200, 1300},
  };
  std::vector<std::uint8_t> stream;
  frames = 0;
  // The size is checked only between rounds, so the stream always ends on a whole round. It can
  // run a little past 64 KiB, and every message kind occurs equally often.
  while (stream.size() < 64 * 1024) {
    for (const auto& m : messages) {
      auto f = *bv::protocol::encode(m);
      stream.insert(stream.end(), f.begin(), f.end());
      ++frames;
    }
  }
  return stream;
}

// Fed in 1024-byte reads, the largest a transport read returns.
void BM_DecodeMixedStream(benchmark::State& state) {
  std::size_t frames = 0;
  const auto stream = mixed_stream(frames);
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  std::size_t decoded = 0;
  for (auto _ : state) {
    // A fresh decoder for each pass means no partial frame or counter carries over from the end of
    // the previous one.
    FrameDecoder decoder;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      // The last read is cut to what remains: 65546 bytes in chunks of 1024 would give 64 full
      // reads and one of 10.
      const std::size_t n = std::min(chunk, stream.size() - i);
      auto messages = decoder.push(std::span<const std::uint8_t>(stream).subspan(i, n));
      decoded += messages.size();
      benchmark::DoNotOptimize(messages);
    }
  }
  // Speed means nothing if frames go missing, so the total over all passes must match exactly;
  // extra frames fail it too.
  if (decoded != frames * state.iterations()) state.SkipWithError("frames lost");
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(stream.size() * state.iterations()));
}
// At 20 bytes per push the stream takes at least 3277 pushes instead of 64 or so, which measures
// the cost of frames split across reads.
BENCHMARK(BM_DecodeMixedStream)->Arg(1024)->Arg(20);

}  // namespace
