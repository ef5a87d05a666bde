#pragma once
// The port seam between the flasher and the testkit's fake board: a pseudo-terminal has no
// control lines, so DTR and RTS go to the fake directly while the bytes go through the real
// termios port. And a clock for both sides on which the loader's pauses pass without the test
// waiting for them.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "bv/core/clock.hpp"
#include "bv/firmware/reset_sequence.hpp"
#include "bv/testkit/fake_rom_bootloader.hpp"
#include "forwarding_link.hpp"

namespace bv::firmware {

class FakeBoardLink final : public ForwardingLink {
 public:
  // `writes`, when given, counts the requests written (each is one write); it outlives the link,
  // which the flasher closes when it returns.
  FakeBoardLink(std::unique_ptr<SerialLink> port, testkit::FakeRomBootloader& board,
                int* writes = nullptr)
      : ForwardingLink(std::move(port)), board_(board), writes_(writes) {}

  LinkResult<void> write(std::span<const std::uint8_t> bytes) override {
    if (writes_ != nullptr) ++*writes_;
    return ForwardingLink::write(bytes);
  }
  LinkResult<void> set_dtr(bool level) override {
    board_.set_dtr(level);
    return {};
  }
  LinkResult<void> set_rts(bool level) override {
    board_.set_rts(level);
    return {};
  }

 private:
  testkit::FakeRomBootloader& board_;
  int* writes_;
};

// Real time plus every pause the loader was told to sleep, which is skipped: the fake board sees
// a reset sequence's timing although nobody waited for it.
class SkippedSleepClock final : public core::MonotonicClock {
 public:
  core::MonoTime now() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() + skipped_;
  }
  void skip(std::chrono::milliseconds ms) {
    std::lock_guard lock(mutex_);
    skipped_ += ms;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::nanoseconds skipped_{0};
};

}  // namespace bv::firmware
