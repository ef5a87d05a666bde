/*
 * Checks the exact order of DTR and RTS changes and pauses that restarts a chip, either into its
 * bootloader or into its program. The recording link and its sleep function write into one list,
 * so line changes and pauses are compared as a single sequence, with no hardware and no waiting.
 */
#include "bv/firmware/reset_sequence.hpp"

#include <gtest/gtest.h>

namespace bv::firmware {
namespace {

// Records the line changes and pauses in order: "D1" DTR raised, "R0" RTS dropped, "100" ms.
class LineRecorder final : public SerialLink {
 public:
  LinkResult<void> write(std::span<const std::uint8_t>) override { return {}; }
  LinkResult<std::size_t> read(std::span<std::uint8_t>, std::chrono::milliseconds) override {
    return 0;
  }
  LinkResult<void> discard_input() override { return {}; }
  LinkResult<void> set_baud(std::uint32_t) override { return {}; }
  LinkResult<void> set_dtr(bool level) override { return line('D', level); }
  LinkResult<void> set_rts(bool level) override { return line('R', level); }

  // The count is tested before the step is recorded, so a refused change leaves no entry in steps.
  LinkResult<void> line(char name, bool level) {
    if (fail_after_ == 0) return std::unexpected(serial::SerialPortError{serial::SerialErrorKind::Other, 0, "line change refused"});
    --fail_after_;
    steps.push_back(std::string(1, name) + (level ? "1" : "0"));
    return {};
  }
  // The returned function keeps a pointer to this recorder and must not outlive it.
  Sleep sleep() {
    return [this](std::chrono::milliseconds ms) { steps.push_back(std::to_string(ms.count())); };
  }

  std::vector<std::string> steps;
  int fail_after_ = 1000;
};

// RTS raised with DTR low holds EN low, the reset state; DTR raised with RTS low pulls IO0 low.
// The chip samples IO0 as it leaves reset, so a low level there selects the loader. The hold, 50
// or 550 ms, passes before DTR is dropped again.
TEST(ResetSequence, ClassicBridgeHoldsIo0LowWhileEnRises) {
  LineRecorder lines;
  ASSERT_TRUE(reset_into_bootloader(lines, ResetKind::Classic, lines.sleep(), kShortIo0Hold));
  EXPECT_EQ(lines.steps, (std::vector<std::string>{"D0", "R1", "100", "D1", "R0", "50", "D0"}));
  LineRecorder slow;
  ASSERT_TRUE(reset_into_bootloader(slow, ResetKind::Classic, slow.sleep(), kLongIo0Hold));
  EXPECT_EQ(slow.steps, (std::vector<std::string>{"D0", "R1", "100", "D1", "R0", "550", "D0"}));
}

TEST(ResetSequence, AttemptsAlternateTheShortAndTheLongHoldShortFirst) {
  const std::vector<long> holds{io0_hold_for_attempt(0).count(), io0_hold_for_attempt(1).count(),
                                io0_hold_for_attempt(2).count(), io0_hold_for_attempt(3).count()};
  EXPECT_EQ(holds, (std::vector<long>{50, 550, 50, 550}));
}

// The long hold passed in does not show up, as this sequence has its own 100 ms pauses. RTS is
// raised before DTR drops, so the lines pass through both raised and not through both low.
TEST(ResetSequence, UsbJtagSerialBridge) {
  LineRecorder lines;
  ASSERT_TRUE(reset_into_bootloader(lines, ResetKind::UsbJtagSerial, lines.sleep(), kLongIo0Hold));
  EXPECT_EQ(lines.steps, (std::vector<std::string>{"R0", "D0", "100", "D1", "R0", "100", "R1", "D0",
                                                   "R1", "100", "D0", "R0"}));
}

// DTR drops first, so IO0 is high when EN rises and the chip starts its program.
TEST(ResetSequence, HardResetPulsesEnWithIo0High) {
  LineRecorder classic;
  ASSERT_TRUE(hard_reset(classic, ResetKind::Classic, classic.sleep()));
  EXPECT_EQ(classic.steps, (std::vector<std::string>{"D0", "R1", "100", "R0"}));
  LineRecorder usb;
  ASSERT_TRUE(hard_reset(usb, ResetKind::UsbJtagSerial, usb.sleep()));
  EXPECT_EQ(usb.steps, (std::vector<std::string>{"D0", "R1", "200", "R0"}));
}

TEST(ResetSequence, StopsAtTheFirstRefusedLineChange) {
  LineRecorder lines;
  // D0 and R1 use up the two changes and D1 is refused. Pauses do not count, so the 100 is still
  // recorded.
  lines.fail_after_ = 2;
  const auto r = reset_into_bootloader(lines, ResetKind::Classic, lines.sleep(), kShortIo0Hold);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "line change refused");
  EXPECT_EQ(lines.steps, (std::vector<std::string>{"D0", "R1", "100"}));  // nothing after D1 failed
}

TEST(ResetSequence, KindFromUsbIdentity) {
  EXPECT_EQ(reset_kind_for(UsbIdentity{0x303A, 0x1001, {}, {}, {}}), ResetKind::UsbJtagSerial);
  EXPECT_EQ(reset_kind_for(UsbIdentity{0x10C4, 0xEA60, {}, {}, {}}), ResetKind::Classic);
  EXPECT_EQ(reset_kind_for(UsbIdentity{}), ResetKind::Classic);
}

}  // namespace
}  // namespace bv::firmware
