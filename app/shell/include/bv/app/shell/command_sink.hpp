#pragma once
// What the window hands the page's commands to. The command layer implements it; the window and
// a headless test host call it the same way.
//
//   sink.invoke("get_app_settings", "{}", [](Reply reply) { ... });
//
// `invoke` runs on the thread that owns the window (the GTK main thread). The reply may be
// given at once or later from any thread, exactly once; the caller posts it back to its own
// thread. A reply function that is destroyed without being called rejects the page's call with a
// plain text, so a dropped reply never leaves the page waiting.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace bv::app::shell {

struct Reply {
  enum class Kind {
    Ok,            // text: the command's JSON result ("null" for a command that returns nothing)
    CommandError,  // text: the JSON object {"message": …, "remedy": …, "detail": …}
    Rejection,     // text: plain text; the command did not run (unknown name, bad arguments)
  };
  Kind kind = Kind::Ok;
  std::string text = "null";

  static Reply ok(std::string json) { return {Kind::Ok, std::move(json)}; }
  static Reply command_error(std::string json_object) { return {Kind::CommandError, std::move(json_object)}; }
  static Reply rejection(std::string text) { return {Kind::Rejection, std::move(text)}; }

  friend bool operator==(const Reply&, const Reply&) = default;
};

using ReplyFn = std::move_only_function<void(Reply)>;

class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // `name` is the command's exact name as the page sent it; `args_json` the JSON text of its one
  // argument object, as the page sent it (not yet checked).
  virtual void invoke(std::string_view name, std::string args_json, ReplyFn reply) = 0;
};

}  // namespace bv::app::shell
