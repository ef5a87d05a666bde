#pragma once
// The one error value of every fallible command. Its JSON form always carries the three members
// "message", "remedy" and "detail" in that order, an absent one as null, so the page can tell
// it apart from the shell's plain-text rejections.
//
// Two forms exist: the command's own sentence as the message with the cause's display text as
// the detail (`CommandError::make(...).with_detail(cause)`), or a lower-level text passed through
// as the message alone.

#include <optional>
#include <string>

namespace bv::app::commands {

struct CommandError {
  std::string message;                // one user-facing English sentence
  std::optional<std::string> remedy;  // what the user can do about it
  std::optional<std::string> detail;  // the cause's display text, for diagnostics

  static CommandError make(std::string message) { return CommandError{std::move(message), {}, {}}; }
  CommandError with_remedy(std::string text) && {
    remedy = std::move(text);
    return std::move(*this);
  }
  CommandError with_detail(std::string text) && {
    detail = std::move(text);
    return std::move(*this);
  }

  // {"message":"…","remedy":null,"detail":null}
  std::string to_json() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// "A firmware update is already running." — the refusal of every command that finds the
// firmware permit taken.
CommandError firmware_operation_running();

}  // namespace bv::app::commands
