/*
 * Resets a chip, into its bootloader or into its normal program, by moving the serial port's DTR
 * and RTS lines in timed steps. The USB identity decides the kind of sequence, and both resets run
 * theirs through Lines. After a failed line change, Lines skips the remaining steps, waits
 * included, and keeps that first error for the caller; lines already moved stay where they are.
 */
#include "bv/firmware/reset_sequence.hpp"

namespace bv::firmware {
namespace {

using std::chrono::milliseconds;

// Runs the steps in order and stops at the first failing line change.
class Lines {
 public:
  // Holds references only, so `link` and `sleep` must outlive the object; both resets keep it
  // inside one call.
  Lines(SerialLink& link, const Sleep& sleep) : link_(link), sleep_(sleep) {}
  Lines& dtr(bool level) {
    if (result_) result_ = link_.set_dtr(level);
    return *this;
  }
  Lines& rts(bool level) {
    if (result_) result_ = link_.set_rts(level);
    return *this;
  }
  Lines& wait(milliseconds ms) {
    if (result_) sleep_(ms);
    return *this;
  }
  LinkResult<void> result() const { return result_; }

 private:
  SerialLink& link_;
  const Sleep& sleep_;
  LinkResult<void> result_{};
};

}  // namespace

bool is_usb_jtag_serial(const UsbIdentity& identity) {
  return identity.vendor_id == 0x303A && identity.product_id == 0x1001;
}

ResetKind reset_kind_for(const UsbIdentity& identity) {
  return is_usb_jtag_serial(identity) ? ResetKind::UsbJtagSerial : ResetKind::Classic;
}

// Attempts 0, 2, 4 get the short hold and 1, 3, 5 the long one, so retries try both. Only the
// classic sequence uses the value.
std::chrono::milliseconds io0_hold_for_attempt(int attempt) {
  return attempt % 2 == 0 ? kShortIo0Hold : kLongIo0Hold;
}

LinkResult<void> reset_into_bootloader(SerialLink& link, ResetKind kind, const Sleep& sleep,
                                       std::chrono::milliseconds io0_hold) {
  Lines lines(link, sleep);
  if (kind == ResetKind::Classic) {
    // EN low with IO0 high, then EN high with IO0 low: the chip samples IO0 low as it starts.
    lines.dtr(false)
        .rts(true)
        .wait(milliseconds(100))
        .dtr(true)
        .rts(false)
        .wait(io0_hold)
        .dtr(false);
  } else {
    // io0_hold plays no part here. After the second wait RTS goes on before DTR goes off, so the
    // lines pass through both on rather than both off; swapping the two calls would change that.
    lines.rts(false)
        .dtr(false)
        .wait(milliseconds(100))
        .dtr(true)
        .rts(false)
        .wait(milliseconds(100))
        .rts(true)
        .dtr(false)
        .rts(true)
        .wait(milliseconds(100))
        .dtr(false)
        .rts(false);
  }
  return lines.result();
}

LinkResult<void> hard_reset(SerialLink& link, ResetKind kind, const Sleep& sleep) {
  Lines lines(link, sleep);
  // On a classic board DTR is released first so that IO0 is high when EN rises again; otherwise
  // the chip would start in its bootloader.
  lines.dtr(false)
      .rts(true)
      .wait(milliseconds(kind == ResetKind::UsbJtagSerial ? 200 : 100))
      .rts(false);
  return lines.result();
}

}  // namespace bv::firmware
