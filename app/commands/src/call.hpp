#pragma once
// What a command body is handed, how it reads its arguments and how it replies.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "bv/app/commands/app_state.hpp"
#include "bv/app/commands/command_error.hpp"
#include "bv/app/commands/dispatcher.hpp"
#include "bv/app/shell/command_sink.hpp"
#include "bv/json/codec.hpp"
#include "bv/json/value.hpp"
#include "bv/json/writer.hpp"

namespace bv::app::commands::detail {

using shell::Reply;

// The one argument object of an invocation, parsed when the first argument is read, so a
// command without arguments ignores it whatever it holds.
class Args {
 public:
  Args(std::string_view command, std::string text) : command_(command), text_(std::move(text)) {}

  // The value of `key` read with its type's JSON reader, or the plain-text rejection naming the
  // key and the command: the key is missing, or its value has the wrong shape.
  template <class T>
  std::expected<T, Reply> required(std::string_view key) {
    auto found = find(key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == nullptr) return std::unexpected(missing(key));
    auto value = json::Codec<T>::read(**found);
    if (!value) return std::unexpected(malformed(key, value.error()));
    return std::move(*value);
  }

  // Absent when the key is missing or null; otherwise as `required`.
  template <class T>
  std::expected<std::optional<T>, Reply> optional(std::string_view key) {
    auto found = find(key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
    auto value = json::Codec<T>::read(**found);
    if (!value) return std::unexpected(malformed(key, value.error()));
    return std::optional<T>{std::move(*value)};
  }

  std::string_view command() const { return command_; }

 private:
  // The member's value, null when the key is missing.
  std::expected<const json::Value*, Reply> find(std::string_view key);
  Reply missing(std::string_view key) const;
  Reply malformed(std::string_view key, const json::Error& error) const;

  std::string_view command_;
  std::string text_;
  std::optional<json::Result<json::Value>> parsed_;
};

struct SyncCall {
  AppState& state;
  const Platform& platform;
  Args args;
};

// Owns everything the task needs, since it outlives the invocation.
struct AsyncCall {
  std::shared_ptr<AppState> state;
  std::shared_ptr<const Platform> platform;
  asio::any_io_executor executor;
  Args args;
};

using SyncBody = Reply (*)(SyncCall& call);
using AsyncBody = asio::awaitable<Reply> (*)(AsyncCall call);

struct Row {
  std::string_view name;
  SyncBody sync = nullptr;    // exactly one of the two is set
  AsyncBody async = nullptr;
};

// Each group's rows in table order.
std::vector<Row> state_rows();       // snapshot, settings, wind, control mode
std::vector<Row> profile_rows();     // profiles, presets, export and import
std::vector<Row> controller_rows();  // discovery, connection, controller configuration, Wi-Fi
std::vector<Row> firmware_rows();    // firmware files, flashing, the firmware feed, wireless updates
std::vector<Row> update_rows();      // the application's own updates
std::vector<Row> system_rows();      // heartbeat, diagnostics, telemetry sources, simulator, plug-in
std::vector<Row> remote_rows();      // phone-remote server and client

// ---- Replies ---------------------------------------------------------------------------------

template <class T>
Reply ok(const T& value) {
  json::TextWriter w(json::Layout::Compact);
  json::Codec<T>::write(w, value);
  return Reply::ok(w.take());
}
inline Reply ok_null() { return Reply::ok("null"); }
inline Reply fail(const CommandError& error) { return Reply::command_error(error.to_json()); }

// The refusal of a command whose part is not in this build yet.
Reply not_available(std::string_view command, std::string_view missing_part);

// Reads one argument into `var`, or replies with its rejection.
#define BV_ARG(var, expr)            \
  auto var = (expr);                 \
  if (!var) return std::move(var.error())
#define BV_CO_ARG(var, expr)         \
  auto var = (expr);                 \
  if (!var) co_return std::move(var.error())

}  // namespace bv::app::commands::detail
