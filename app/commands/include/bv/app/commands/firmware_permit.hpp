#pragma once
// FIRMWARE_OPERATION: the process-wide single permit that keeps firmware work (a USB flash, the
// start of a wireless update) and controller connections apart. It is only ever tried, never
// waited for, so no command can block on it and no lock order involves it.
//
//   auto permit = FIRMWARE_OPERATION.try_acquire();
//   if (!permit) return firmware_operation_running();
//   ... guarded work; the permit goes back when `permit` is destroyed, on every way out.

#include <atomic>
#include <optional>

namespace bv::app::commands {

class FirmwarePermit {
 public:
  // Owns the permit while alive; move-only.
  class Held {
   public:
    Held(Held&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (owner_ != nullptr) owner_->taken_.store(false, std::memory_order_release);
    }

   private:
    friend class FirmwarePermit;
    explicit Held(FirmwarePermit* owner) : owner_(owner) {}
    FirmwarePermit* owner_;
  };

  constexpr FirmwarePermit() = default;
  FirmwarePermit(const FirmwarePermit&) = delete;
  FirmwarePermit& operator=(const FirmwarePermit&) = delete;

  // The permit when it is free; nothing, at once, when someone holds it.
  std::optional<Held> try_acquire() {
    bool expected = false;
    if (!taken_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
    return Held(this);
  }
  bool held() const { return taken_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> taken_{false};
};

// Created with the program, free at start.
extern constinit FirmwarePermit FIRMWARE_OPERATION;

}  // namespace bv::app::commands
