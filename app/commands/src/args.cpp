/*
 * Looks up command arguments by key in the JSON text and words the replies for arguments that
 * cannot be used. Lookup problems come back as plain-text rejections, whereas not_available
 * answers with a CommandError object.
 */
#include "call.hpp"

#include <fmt/format.h>

namespace bv::app::commands::detail {

std::expected<const json::Value*, Reply> Args::find(std::string_view key) {
  // Parsed at the first lookup only; the outcome, a parse error included, is kept for later keys.
  if (!parsed_) parsed_ = json::parse(text_);
  if (!*parsed_) {
    return std::unexpected(Reply::rejection(
        fmt::format("invalid args for command `{}`: {}", command_, parsed_->error().text())));
  }
  const json::Value& object = **parsed_;
  if (!object.is_object()) {
    return std::unexpected(Reply::rejection(
        fmt::format("invalid args for command `{}`: the arguments must be one JSON object", command_)));
  }
  // Stays null when the key is absent, which is not an error here; a present key holding JSON null
  // gives a non-null pointer.
  const json::Value* value = nullptr;
  for (const auto& [member, member_value] : object.members()) {
    if (member.key != key) continue;
    // The scan runs on after a match to catch repeats. Only the requested key is checked:
    // {"a":1,"a":2} is rejected when looking up "a", not "b".
    if (value != nullptr) {
      return std::unexpected(Reply::rejection(
          fmt::format("invalid args `{}` for command `{}`: duplicate field `{}`", key, command_, key)));
    }
    value = &member_value;
  }
  return value;
}

Reply Args::missing(std::string_view key) const {
  return Reply::rejection(
      fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_, command_, key));
}

Reply Args::malformed(std::string_view key, const json::Error& error) const {
  // The reader's message without the position in the argument text, which the page never sees.
  return Reply::rejection(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, error.message()));
}

Reply not_available(std::string_view command, std::string_view missing_part) {
  return fail(CommandError::make(fmt::format("The command {} is not available yet.", command))
                  .with_detail(fmt::format("{} is not part of this build yet", missing_part)));
}

}  // namespace bv::app::commands::detail
