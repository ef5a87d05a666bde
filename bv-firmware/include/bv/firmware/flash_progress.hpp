#pragma once
// What a USB flash reports as it goes, and the steps that put a board into its bootloader by
// hand when the automatic entry fails.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bv/json/unit.hpp"

namespace bv::firmware {

namespace flash_progress {
struct Detected {
  std::string chip;
  std::string mac;
  bool operator==(const Detected&) const = default;
};
struct Writing {
  std::uint64_t written = 0;
  std::uint64_t total = 0;
  bool operator==(const Writing&) const = default;
};
struct Verifying {
  std::uint64_t verified = 0;
  std::uint64_t total = 0;
  bool operator==(const Verifying&) const = default;
};
struct Done {
  std::uint64_t durationMs = 0;
  // The board could not be restarted by the port's control lines: it must be reset by hand
  // (its reset button, or unplugging it) to run the new firmware.
  bool resetByHand = false;
  bool operator==(const Done&) const = default;
};
struct Failed {
  std::string message;
  bool recovery = false;
  bool operator==(const Failed&) const = default;
};
}  // namespace flash_progress

// One progress report; JSON {"phase": ..., "detail": {...}} ("detail" only for phases with data).
struct FlashProgress : std::variant<json::Unit, flash_progress::Detected, json::Unit,
                                    flash_progress::Writing, flash_progress::Verifying, json::Unit,
                                    flash_progress::Done, flash_progress::Failed> {
  using variant::variant;

  enum class Phase : std::uint8_t {
    Connecting,
    Detected,
    Erasing,
    Writing,
    Verifying,
    Rebooting,
    Done,
    Failed
  };
  Phase phase() const { return static_cast<Phase>(index()); }

  static FlashProgress connecting() { return FlashProgress(std::in_place_index<0>); }
  static FlashProgress erasing() { return FlashProgress(std::in_place_index<2>); }
  static FlashProgress rebooting() { return FlashProgress(std::in_place_index<5>); }
};

// "connecting", "detected", ... as written in the JSON form.
std::string_view phase_name(FlashProgress::Phase phase);
std::string to_compact(const FlashProgress& progress);

struct RecoveryStep {
  std::uint8_t number = 0;  // 1-based
  std::string instruction;
  std::optional<std::string> detail;
  bool operator==(const RecoveryStep&) const = default;
};

// The five steps, in order.
std::vector<RecoveryStep> recovery_steps();
std::string to_compact(const std::vector<RecoveryStep>& steps);

}  // namespace bv::firmware
