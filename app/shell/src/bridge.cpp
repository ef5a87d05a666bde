/*
 * Answers one page message at a time. `handle` checks the sender's origin, the size and the JSON
 * shape in that order, then picks a branch by "op"; a branch either answers at once or moves the
 * reply into a command, dialog or blocking job that answers in its place. `dialog` and the file
 * services share `scope_`: a chosen path is granted there, and `readTextFile` or `writeTextFile`
 * must find it before the file is read or written. Listeners stay in a map from id to event until
 * `unlisten` or `reset_page`.
 */
#include "bv/app/shell/bridge.hpp"

#include <cctype>
#include <expected>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "bv/app/assets/page_server.hpp"
#include "bv/app/shell/event_emitter.hpp"
#include "bv/core/log.hpp"
#include "bv/support/file.hpp"
#include "bv/support/utf8.hpp"

namespace bv::app::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kLogTarget = "bv_app::bridge";
// The deepest message the page's script sends is a dialog's filter list.
constexpr int kMaxDepth = 8;

// JSON text of a value, with any invalid UTF-8 replaced rather than thrown on.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The parser calls `limit` as it goes, and once something deeper than `kMaxDepth` is seen, all
// that follows is dropped, so deep nesting never builds a deep value. A filter's extension sits at
// depth 5 (options 1, filters 2, filter 3, extensions 4). A command's arguments are text inside a
// string, so their nesting does not count.
std::optional<json> parse_message(std::string_view text) {
  bool too_deep = false;
  json::parser_callback_t limit = [&too_deep](int depth, json::parse_event_t, json&) {
    if (depth > kMaxDepth) too_deep = true;
    return !too_deep;
  };
  json value = json::parse(text.begin(), text.end(), limit, false);
  if (too_deep || value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A string member, or nothing when missing, null or of another type (`present` tells those apart).
const std::string* string_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  // The pointer looks into `object`, so it is valid only as long as the parsed message lives.
  return it->get_ptr<const std::string*>();
}

// A null member counts as missing, so the script may send null for an option it leaves out.
bool absent(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null();
}

std::string backticked(std::string_view text) { return "`" + std::string(text) + "`"; }

Reply refuse(std::string text) { return Reply::rejection(std::move(text)); }

std::expected<DialogRequest, std::string> read_dialog_options(const json& message, DialogRequest::Kind kind) {
  DialogRequest request;
  request.kind = kind;
  if (absent(message, "options")) return request;
  // The test for a missing member must come first: reading a missing key from a const object is
  // undefined.
  const json& options = message["options"];
  if (!options.is_object()) return std::unexpected("the dialog options must be an object");

  if (!absent(options, "title")) {
    const std::string* title = string_member(options, "title");
    if (title == nullptr) return std::unexpected("the dialog title must be text");
    request.title = *title;
  }
  if (!absent(options, "defaultPath")) {
    const std::string* path = string_member(options, "defaultPath");
    if (path == nullptr) return std::unexpected("the dialog's default path must be text");
    if (path->find('\0') != std::string::npos) return std::unexpected("the dialog's default path is not a path");
    request.default_path = *path;
  }
  if (!absent(options, "multiple")) {
    const auto& multiple = options["multiple"];
    if (!multiple.is_boolean()) return std::unexpected("`multiple` must be true or false");
    if (multiple.get<bool>()) return std::unexpected("choosing several files at once is not supported");
  }
  if (!absent(options, "filters")) {
    const auto& filters = options["filters"];
    if (!filters.is_array()) return std::unexpected("the dialog filters must be a list");
    for (const auto& entry : filters) {
      if (!entry.is_object()) return std::unexpected("a dialog filter must be an object");
      const std::string* name = string_member(entry, "name");
      const auto extensions = entry.find("extensions");
      if (name == nullptr || extensions == entry.end() || !extensions->is_array()) {
        return std::unexpected("a dialog filter needs a `name` and a list of `extensions`");
      }
      DialogFilter filter{*name, {}};
      for (const auto& extension : *extensions) {
        // Refusing here means that a request reaching the platform holds only extensions for which
        // `extension_pattern` gives a glob.
        if (!extension.is_string() || !extension_pattern(extension.get<std::string>())) {
          return std::unexpected("a dialog filter's extension is not a plain file extension");
        }
        filter.extensions.push_back(extension.get<std::string>());
      }
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

}  // namespace

bool is_backend_event(std::string_view name) {
  return name == kTickEvent || name == kNoticeEvent || name == kProgressEvent;
}

std::string encode_reply(const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::Ok:
      return "o" + reply.text;
    case Reply::Kind::CommandError:
      return "e" + reply.text;
    case Reply::Kind::Rejection:
      break;
  }
  // Plain texts may carry file names or system messages in any encoding.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply.text.data());
  return "r" + support::lossy_utf8({bytes, reply.text.size()});
}

// "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]" and "mp3" gives "*.[mM][pP]3". Glob characters such as
// `*`, `?` and `[` are refused, so an extension cannot widen the pattern.
std::optional<std::string> extension_pattern(std::string_view extension) {
  if (extension.empty() || extension.front() == '.' || extension.back() == '.') return std::nullopt;
  std::string pattern = "*.";
  for (const char c : extension) {
    // The <cctype> functions need a value in the unsigned char range; a negative char would be
    // undefined. The test against 0x80 keeps out letters that a locale may add.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0 && u < 0x80) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if ((std::isdigit(u) != 0 && u < 0x80) || c == '_' || c == '-' || c == '+' || c == '.') {
      pattern += c;
    } else {
      return std::nullopt;
    }
  }
  return pattern;
}

Bridge::Bridge(CommandSink& sink, ShellPlatform& platform) : sink_(sink), platform_(platform) {}

void Bridge::handle(std::string_view page_uri, std::string_view message_text, ReplyFn reply) {
  // The origin comes first, so nothing of a foreign page's message is parsed.
  if (!assets::is_page_origin(page_uri)) {
    log::warn(kLogTarget, "bridge call refused from a page outside the application", {{"page", page_uri}});
    reply(refuse("the shell only answers the application's own page"));
    return;
  }
  if (message_text.size() > kMaxMessageBytes) {
    reply(refuse("the request is too large for the shell"));
    return;
  }
  const std::optional<json> parsed = parse_message(message_text);
  if (!parsed) {
    reply(refuse("the shell received a malformed request"));
    return;
  }
  const json& message = *parsed;
  const std::string* op = string_member(message, "op");
  if (op == nullptr) {
    reply(refuse("the shell received a request without a service name"));
    return;
  }

  if (*op == "invoke") {
    const std::string* command = string_member(message, "command");
    const std::string* args = string_member(message, "args");
    if (command == nullptr || command->empty()) {
      reply(refuse("a command needs a name"));
    } else if (command->starts_with("plugin:")) {
      reply(refuse("the shell service " + backticked(*command) + " is not available to the page"));
    } else if (args == nullptr) {
      reply(refuse("the arguments of " + backticked(*command) + " must be one JSON object"));
    } else {
      // The arguments are only known to be text here; whether they form a JSON object is left for
      // the sink to check.
      sink_.invoke(*command, *args, std::move(reply));
    }
    return;
  }

  if (*op == "listen") {
    const std::string* event = string_member(message, "event");
    if (event == nullptr || !is_backend_event(*event)) {
      reply(refuse("the page cannot listen to " + (event == nullptr ? std::string("that event") : backticked(*event))));
      return;
    }
    const std::uint64_t id = next_listener_++;
    listeners_.emplace(id, *event);
    reply(Reply::ok(std::to_string(id)));
    return;
  }

  if (*op == "unlisten") {
    const std::string* event = string_member(message, "event");
    const auto id = message.find("id");
    if (event == nullptr || id == message.end() || !id->is_number_unsigned()) {
      reply(refuse("unlisten needs an event name and a listener id"));
      return;
    }
    const auto it = listeners_.find(id->get<std::uint64_t>());
    // An id that is unknown, already removed or registered for another event changes nothing, and
    // the answer is still null, so repeating an unlisten does no harm.
    if (it != listeners_.end() && it->second == *event) listeners_.erase(it);
    reply(Reply::ok("null"));
    return;
  }

  if (*op == "dialogOpen" || *op == "dialogSave") {
    auto request = read_dialog_options(message, *op == "dialogOpen" ? DialogRequest::Kind::Open : DialogRequest::Kind::Save);
    if (!request) {
      reply(refuse(request.error()));
      return;
    }
    dialog(std::move(*request), std::move(reply));
    return;
  }

  if (*op == "readTextFile" || *op == "writeTextFile") {
    const bool write = *op == "writeTextFile";
    const std::string* path = string_member(message, "path");
    const std::string* text = string_member(message, "text");
    if (path == nullptr || (write && text == nullptr)) {
      reply(refuse(write ? "writeTextFile needs a path and a text" : "readTextFile needs a path"));
      return;
    }
    // From here on `target`, the canonical path, is used instead of the page's text, so the job
    // works on the path that was checked.
    const auto target = scope_.check(*path, write ? FileScope::Access::Write : FileScope::Access::Read);
    if (!target) {
      log::warn(kLogTarget, write ? "file write refused" : "file read refused", {{"path", *path}});
      reply(refuse("the page may only " + std::string(write ? "write" : "read") +
                   " a file that was chosen for it in a file dialog: " + *path));
      return;
    }
    // Exactly 16777216 bytes (16 MiB) still pass and one more is refused. The size is taken after
    // JSON decoding, so escapes in the message do not add to it.
    if (write && text->size() > kMaxTextFileBytes) {
      reply(refuse("the text is too large to be written"));
      return;
    }
    if (write) {
      // The job owns copies, because `path` and `text` point into the parsed message, which is
      // gone once `handle` returns, and the job may run later.
      platform_.run_blocking([target = *target, text = *text, reply = std::move(reply)]() mutable {
        if (auto written = support::replace_file(target, text); !written) {
          reply(refuse("could not write " + target.string() + ": " + written.error()));
        } else {
          reply(Reply::ok("null"));
        }
      });
    } else {
      platform_.run_blocking([target = *target, reply = std::move(reply)]() mutable {
        auto content = support::read_file(target, kMaxTextFileBytes);
        if (!content) {
          reply(refuse("could not read " + target.string() + ": " + content.error().text));
        } else if (!support::is_valid_utf8(*content)) {
          // Without this test `dump` would silently replace the bad bytes, and the page could save
          // a changed text back.
          reply(refuse("the file is not UTF-8 text: " + target.string()));
        } else {
          reply(Reply::ok(dump(json(std::move(*content)))));
        }
      });
    }
    return;
  }

  reply(refuse("the shell service " + backticked(*op) + " is not available to the page"));
}

void Bridge::dialog(DialogRequest request, ReplyFn reply) {
  // Worked out before the request is moved away. A save dialog grants writing alone, so the page
  // cannot read that file back through this grant.
  const auto access = request.kind == DialogRequest::Kind::Open ? FileScope::Access::Read : FileScope::Access::Write;
  // The callback keeps `this`, so the bridge must outlive an open dialog.
  platform_.show_dialog(std::move(request), [this, access, reply = std::move(reply)](
                                                std::optional<std::filesystem::path> chosen) mutable {
    if (!chosen) {
      reply(Reply::ok("null"));
      return;
    }
    const std::string text = chosen->string();
    // Tested before the grant, so a name that cannot reach the page intact leaves nothing in the
    // scope.
    if (!support::is_valid_utf8(text)) {
      reply(refuse("the chosen file's name is not UTF-8 text"));
      return;
    }
    // The grant must precede the answer, since the page may ask for the file as soon as it has the
    // path.
    if (!scope_.grant(*chosen, access)) {
      reply(refuse("the chosen file cannot be used: " + text));
      return;
    }
    reply(Reply::ok(dump(json(text))));
  });
}

bool Bridge::has_listeners(std::string_view event) const {
  for (const auto& [id, name] : listeners_) {
    if (name == event) return true;
  }
  return false;
}

// `next_listener_` is left running: if the old page held ids 1 and 2, the new page's first
// listener gets 3, and a late unlisten for 1 cannot hit it.
void Bridge::reset_page() { listeners_.clear(); }

}  // namespace bv::app::shell
