/*
 * Writes update statuses, download progress and notices as compact JSON text. Each function drives
 * its own writer by hand, so every opened object must be closed again before the text is taken.
 */
#include "bv/json/writer.hpp"
#include "bv/update/app_update.hpp"

namespace bv::update {
namespace {

// Called right after a key: an absent text becomes null, so the key is still present in the
// object.
void optional_text(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

std::string to_json(const AppUpdateStatus& status) {
  json::TextWriter w(json::Layout::Compact);
  w.begin_object();
  w.key("state");
  // Each branch names the state and opens the detail object, which the shared end_object after the
  // branches closes. For example, UpToDate with "1.2.0" gives
  // {"state":"upToDate","detail":{"current":"1.2.0"}}. The last branch takes any remaining
  // alternative and needs it to have a `reason`.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, UpToDate>) {
          w.string("upToDate");
          w.key("detail");
          w.begin_object();
          w.key("current");
          w.string(s.current);
        } else if constexpr (std::is_same_v<S, UpdateAvailable>) {
          w.string("available");
          w.key("detail");
          w.begin_object();
          w.key("current");
          w.string(s.current);
          w.key("version");
          w.string(s.version);
          w.key("notes");
          optional_text(w, s.notes);
          w.key("date");
          optional_text(w, s.date);
        } else {
          w.string("unavailable");
          w.key("detail");
          w.begin_object();
          w.key("reason");
          w.string(s.reason);
        }
        w.end_object();
      },
      status);
  w.end_object();
  return w.take();
}

std::string download_progress_json(std::uint64_t written, std::uint64_t total) {
  json::TextWriter w(json::Layout::Compact);
  w.begin_object();
  w.key("detail");
  w.begin_object();
  w.key("total");
  // The manual installation passes 0 when the server announced no length, so 0 means unknown, not
  // an empty download.
  w.unsigned_integer(total);
  w.key("written");
  w.unsigned_integer(written);
  w.end_object();
  w.key("phase");
  w.string("downloading");
  w.end_object();
  return w.take();
}

namespace autoupdate {
namespace {

// All three fields are required here, so both notices below share one shape and differ only in
// level and wording.
std::string notice_json(std::string_view level, std::string_view message, std::string_view remedy) {
  json::TextWriter w(json::Layout::Compact);
  w.begin_object();
  w.key("level");
  w.string(level);
  w.key("message");
  w.string(message);
  w.key("remedy");
  w.string(remedy);
  w.end_object();
  return w.take();
}

}  // namespace

std::string installing_notice_json(std::string_view version) {
  return notice_json("info", "Installing Borvane " + std::string(version) + "\u2026",
                     "Borvane will restart when it is done.");
}

std::string failed_notice_json(std::string_view website_host) {
  return notice_json("warning", "An update could not be installed automatically.",
                     "Install it from Settings, or download it from " + std::string(website_host) + ".");
}

}  // namespace autoupdate

}  // namespace bv::update
