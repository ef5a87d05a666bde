#pragma once
// Progress of an over-the-air update, as the interface, the live snapshot and phones see it:
// {"phase": "transferring", "detail": {"sent": 512, "total": 1000}}, {"phase": "verifying"}, ...

#include <cstdint>
#include <string>
#include <variant>

#include "bv/json/unit.hpp"

namespace bv::core {

namespace ota_phase {
struct Transferring {
  std::uint64_t sent = 0;   // image bytes the controller has confirmed
  std::uint64_t total = 0;  // the image length
  friend bool operator==(const Transferring&, const Transferring&) = default;
};
struct Done {
  std::uint64_t durationMs = 0;  // from the start of the update
  friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
  std::string message;  // for the user
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace ota_phase

// Preparing, Transferring, Verifying, Rebooting, Done, Failed.
struct OtaProgress : std::variant<json::Unit, ota_phase::Transferring, json::Unit, json::Unit,
                                  ota_phase::Done, ota_phase::Failed> {
  using variant::variant;

  static OtaProgress preparing() { return OtaProgress(std::in_place_index<0>); }
  static OtaProgress transferring(std::uint64_t sent, std::uint64_t total) {
    return OtaProgress(std::in_place_index<1>, ota_phase::Transferring{sent, total});
  }
  static OtaProgress verifying() { return OtaProgress(std::in_place_index<2>); }
  static OtaProgress rebooting() { return OtaProgress(std::in_place_index<3>); }
  static OtaProgress done(std::uint64_t duration_ms) {
    return OtaProgress(std::in_place_index<4>, ota_phase::Done{duration_ms});
  }
  static OtaProgress failed(std::string message) {
    return OtaProgress(std::in_place_index<5>, ota_phase::Failed{std::move(message)});
  }

  bool is_preparing() const { return index() == 0; }
  bool is_verifying() const { return index() == 2; }
  bool is_rebooting() const { return index() == 3; }
  // Done or failed: the update no longer runs.
  bool is_finished() const { return index() >= 4; }

  friend bool operator==(const OtaProgress& a, const OtaProgress& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

}  // namespace bv::core
