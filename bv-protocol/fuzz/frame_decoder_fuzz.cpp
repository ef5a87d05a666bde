// Arbitrary byte streams into FrameDecoder::push, cut into chunks by the input itself, with an
// occasional resync. Every decoded message must encode again and decode back to itself, and the
// buffer must stay within its bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bv/protocol/frame_codec.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void recheck(const std::vector<bv::protocol::Message>& messages) {
  for (const auto& m : messages) {
    auto frame = bv::protocol::encode(m);
    check(frame.has_value());
    check(frame->size() <= bv::protocol::kMaxFrame);
    bv::protocol::FrameDecoder again;
    auto back = again.push(*frame);
    // A decoded message already lies within every range and cap, so it survives unchanged,
    // except for the reserved fields, which encoding zeroes; compare the re-encoded frames.
    check(back.size() == 1);
    auto frame2 = bv::protocol::encode(back[0]);
    check(frame2.has_value() && *frame2 == *frame);
    check(again.crc_errors() == 0 && again.resyncs() == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bv::protocol::FrameDecoder decoder;
  std::span<const std::uint8_t> input(data, size);
  // The first byte chooses the chunk length so the fuzzer explores splits too.
  std::size_t chunk = 1;
  if (!input.empty()) {
    chunk = std::size_t{input[0]} * 8 + 1;
    input = input.subspan(1);
  }
  std::uint64_t last_crc = 0;
  std::uint64_t last_resyncs = 0;
  while (!input.empty()) {
    const std::size_t n = std::min(chunk, input.size());
    recheck(decoder.push(input.first(n)));
    check(decoder.buffered().size() <= bv::protocol::kDecoderLimit);
    if (n > 0 && input[n - 1] == 0x5A) recheck(decoder.resync());
    check(decoder.crc_errors() >= last_crc && decoder.resyncs() >= last_resyncs);
    last_crc = decoder.crc_errors();
    last_resyncs = decoder.resyncs();
    input = input.subspan(n);
  }
  return 0;
}
