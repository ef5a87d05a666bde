#include "bv/app/commands/command_error.hpp"

#include "bv/json/writer.hpp"
#include "bv/support/utf8.hpp"

namespace bv::app::commands {
namespace {

// Causes may carry file names or system messages in any encoding; the JSON stays valid UTF-8.
std::string valid_text(std::string_view text) {
  return support::lossy_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.string(valid_text(*text));
  } else {
    w.null();
  }
}

}  // namespace

std::string CommandError::to_json() const {
  json::TextWriter w(json::Layout::Compact);
  w.begin_object();
  w.key("message");
  w.string(valid_text(message));
  optional_text(w, "remedy", remedy);
  optional_text(w, "detail", detail);
  w.end_object();
  return w.take();
}

CommandError firmware_operation_running() { return CommandError::make("A firmware update is already running."); }

}  // namespace bv::app::commands
