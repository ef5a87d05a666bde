/*
 * Turns a flashing error into a technical text, a sentence for the user, and a flag that says
 * whether the manual recovery steps apply. Each function looks at which alternative the error
 * holds, and image errors supply their own wording for both texts.
 */
#include "bv/firmware/flash_error.hpp"

#include <fmt/format.h>

namespace bv::firmware {

std::string FlashError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, flash_error::Bootloader>) {
          return "the controller could not be contacted in bootloader mode";
        } else if constexpr (std::is_same_v<E, flash_error::Port>) {
          return fmt::format("port {} could not be opened", e.name);
        } else if constexpr (std::is_same_v<E, flash_error::Image>) {
          return fmt::format("the image was rejected: {}", e.error.text());
        } else {
          // This branch takes whatever the tests above did not match, so a new alternative with a
          // `text` member would land here without a compile error.
          return fmt::format("flashing failed: {}", e.text);
        }
      },
      static_cast<const variant&>(*this));
}

std::string FlashError::user_message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, flash_error::Bootloader>) {
          return "Borvane could not put your controller into update mode.";
        } else if constexpr (std::is_same_v<E, flash_error::Port>) {
          return fmt::format("{} could not be opened. Another program may be using it.", e.name);
        } else if constexpr (std::is_same_v<E, flash_error::Image>) {
          return e.error.user_message();
        } else {
          // The technical detail is left out here; text() carries it.
          return "The firmware could not be installed.";
        }
      },
      static_cast<const variant&>(*this));
}

// True when the bootloader was not entered or the flashing itself failed. A port that cannot be
// opened or a rejected image gives false, since pressing the board's buttons cures neither.
bool FlashError::recovery() const {
  return std::holds_alternative<flash_error::Bootloader>(*this) ||
         std::holds_alternative<flash_error::Flash>(*this);
}

}  // namespace bv::firmware
