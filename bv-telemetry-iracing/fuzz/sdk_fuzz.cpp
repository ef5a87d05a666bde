// Feeds arbitrary bytes to the SDK parser as if they were the game's shared memory: header,
// buffer choice, variable headers and a row turned into a frame must never read outside them.

#include <cstdint>
#include <span>

#include "bv/telemetry/iracing/sdk_reader.hpp"

namespace {

class FuzzMemory final : public bv::telemetry::iracing::SharedMemory {
 public:
  explicit FuzzMemory(bv::telemetry::iracing::Bytes bytes) : bytes_(bytes) {}
  bv::telemetry::iracing::Bytes bytes() const override { return bytes_; }

 private:
  bv::telemetry::iracing::Bytes bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  bv::telemetry::iracing::SdkReader reader;
  reader.attach(bytes);
  FuzzMemory memory(bytes);
  (void)reader.read(memory, 0);
  (void)reader.read(memory, 1);
  return 0;
}
