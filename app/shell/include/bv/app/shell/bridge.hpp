#pragma once
// The page's side of the shell, without a window: one message from the page's bridge script
// (`window.__BORVANE__`) in, one reply out. It accepts messages only from the application's own
// page, hands commands to the command sink, keeps the page's event listeners, and serves the
// shell services the page uses — the open and save dialogs and reading or writing the files
// they returned. Every other service name is refused with a plain text.
//
// Messages are JSON objects with an "op":
//   {"op": "invoke", "command": name, "args": the argument object's JSON text}
//   {"op": "listen", "event": name}              → the listener id
//   {"op": "unlisten", "event": name, "id": n}   → null
//   {"op": "dialogOpen", "options": {…}}         → the chosen path or null
//   {"op": "dialogSave", "options": {…}}         → the chosen path or null
//   {"op": "readTextFile", "path": p}            → the text
//   {"op": "writeTextFile", "path": p, "text": t} → null
//
// Everything here runs on the window's thread, except that replies may come from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bv/app/shell/command_sink.hpp"
#include "bv/app/shell/file_scope.hpp"

namespace bv::app::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "json"
  friend bool operator==(const DialogFilter&, const DialogFilter&) = default;
};

struct DialogRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;  // open: a folder or file to start at; save: a name or path
  friend bool operator==(const DialogRequest&, const DialogRequest&) = default;
};

// The chosen file, or nothing when the user cancelled.
using DialogReply = std::move_only_function<void(std::optional<std::filesystem::path>)>;

// What the window provides to the bridge.
class ShellPlatform {
 public:
  virtual ~ShellPlatform() = default;
  // Shows the dialog; `reply` runs later on the window's thread.
  virtual void show_dialog(DialogRequest request, DialogReply reply) = 0;
  // Runs `job` away from the window's thread.
  virtual void run_blocking(std::move_only_function<void()> job) = 0;
};

// How a reply travels to the page's script: one text whose first character tells the kind —
// "o" + the result's JSON, "e" + the command error's JSON object, "r" + a plain text.
std::string encode_reply(const Reply& reply);

// A glob that matches "*.<extension>" in any letter case ("json" → "*.[jJ][sS][oO][nN]");
// nothing when the extension is empty or holds anything but letters, digits, '_', '-', '+'
// and inner dots.
std::optional<std::string> extension_pattern(std::string_view extension);

class Bridge {
 public:
  // Bounds on what the page may send and read.
  static constexpr std::size_t kMaxMessageBytes = 128U << 20U;
  static constexpr std::size_t kMaxTextFileBytes = 16U << 20U;

  Bridge(CommandSink& sink, ShellPlatform& platform);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // One message from the page shown at `page_uri`.
  void handle(std::string_view page_uri, std::string_view message, ReplyFn reply);

  // Whether the current page listens to `event`.
  bool has_listeners(std::string_view event) const;
  // A new document replaced the page: its listeners are gone (the file scope stays for the run).
  void reset_page();

  FileScope& file_scope() { return scope_; }

 private:
  void dialog(DialogRequest request, ReplyFn reply);

  CommandSink& sink_;
  ShellPlatform& platform_;
  FileScope scope_;
  std::map<std::uint64_t, std::string> listeners_;  // id → event
  std::uint64_t next_listener_ = 1;
};

}  // namespace bv::app::shell
