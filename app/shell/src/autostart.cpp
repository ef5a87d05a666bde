/*
 * Brings the login item on disk in line with the setting. `sync_autostart(bool)` finds the entry's
 * path and, when enabling, the program's; the longer overload leaves a file alone that matches the
 * text from `autostart_entry`, and otherwise has `apply` write or remove it. Failures travel up as
 * texts and end as one logged warning and `Failed`.
 */
#include "bv/app/shell/autostart.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "bv/core/log.hpp"
#include "bv/support/file.hpp"
#include "bv/support/utf8.hpp"

namespace bv::app::shell {
namespace {

constexpr std::string_view kLogTarget = "bv_app::autostart";
constexpr std::size_t kMaxEntryBytes = 64U << 10U;

// A variable set to empty text counts as unset, so an empty XDG_CONFIG_HOME falls back to HOME.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool reserved(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<': case '~':
    case '|': case '&': case ';': case '$': case '*': case '?': case '#': case '(': case ')': case '`':
      return true;
    default:
      return false;
  }
}

std::expected<void, std::string> apply(bool enabled, const std::filesystem::path& program,
                                       const std::filesystem::path& entry) {
  std::error_code ec;
  if (!enabled) {
    // `remove` returns false without an error when the file is already gone, so only a false with
    // `ec` set is a failure.
    if (!std::filesystem::remove(entry, ec) && ec) return std::unexpected(entry.string() + ": " + ec.message());
    return {};
  }
  // The text is built before the folder is touched, so a program path that cannot be encoded
  // leaves no new folder behind.
  auto text = autostart_entry(program);
  if (!text) return std::unexpected(text.error());
  const std::filesystem::path folder = entry.parent_path();
  if (!std::filesystem::is_directory(folder, ec)) {
    if (auto made = support::make_folder(folder, 0700); !made) return std::unexpected(made.error());
  }
  return support::replace_file(entry, *text);
}

}  // namespace

std::optional<std::filesystem::path> autostart_entry_path() {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg) / "autostart" / kAutostartFileName;
  }
  if (auto home = env("HOME")) return std::filesystem::path(*home) / ".config" / "autostart" / kAutostartFileName;
  return std::nullopt;
}

std::optional<std::filesystem::path> running_program() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return std::nullopt;
  return program;
}

std::expected<std::string, std::string> exec_argument(std::string_view argument) {
  if (!support::is_valid_utf8(argument)) return std::unexpected("the text is not UTF-8");
  // An empty argument needs quotes, or it would vanish from the command line.
  bool needs_quotes = argument.empty();
  for (const char c : argument) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::unexpected("the text holds a control character");
    needs_quotes = needs_quotes || reserved(c);
  }
  // The argument as the Exec key's quoting rule wants it.
  std::string quoted;
  if (needs_quotes) quoted.push_back('"');
  for (const char c : argument) {
    // Worked through: `a\b` needs quotes and becomes `"a\\b"` here, then `"a\\\\b"` after the
    // second pass, so one backslash ends as four. `50%` needs no quotes and becomes `50%%`,
    // because a single % starts a field code.
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  if (needs_quotes) quoted.push_back('"');
  // The key file reads "\\" as one backslash before the Exec rule sees the value.
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& program) {
  auto argument = exec_argument(program.string());
  if (!argument) return std::unexpected("the program's path cannot be written in an autostart entry: " + argument.error());
  // `sync_autostart` compares this text byte for byte with the file, so changing a line here makes
  // existing entries be rewritten at the next enabled sync.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Borvane\n"
         "Comment=Speed-based airflow for sim racing\n"
         "Exec=" + *argument + " --minimised\n"
         "Icon=borvane\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

AutostartChange sync_autostart(bool enabled, const std::filesystem::path& program, const std::filesystem::path& entry) {
  // Already as it should be?
  auto present = support::read_file(entry, kMaxEntryBytes);
  // Only a file reported as missing counts as already removed; any other read failure goes on to
  // `apply`, which tries the removal or the rewrite and reports what went wrong.
  const bool missing = !present && present.error().kind == support::ReadFailure::Kind::Missing;
  if (!enabled && missing) return AutostartChange::Unchanged;
  if (enabled && present) {
    if (auto wanted = autostart_entry(program); wanted && *wanted == *present) return AutostartChange::Unchanged;
  }
  if (auto applied = apply(enabled, program, entry); !applied) {
    log::warn(kLogTarget, "the login item could not be updated: " + applied.error());
    return AutostartChange::Failed;
  }
  log::info(kLogTarget, enabled ? "login item written" : "login item removed", {{"path", entry.string()}});
  return enabled ? AutostartChange::Written : AutostartChange::Removed;
}

AutostartChange sync_autostart(bool enabled) {
  const auto entry = autostart_entry_path();
  if (!entry) {
    log::warn(kLogTarget, "the login item could not be updated: neither XDG_CONFIG_HOME nor HOME is set");
    return AutostartChange::Failed;
  }
  // Removal needs no program path, so it works even when /proc/self/exe cannot be read.
  if (!enabled) return sync_autostart(false, std::filesystem::path(), *entry);
  const auto program = running_program();
  if (!program) {
    log::warn(kLogTarget, "the login item could not be updated: the program's own path is unknown");
    return AutostartChange::Failed;
  }
  return sync_autostart(true, *program, *entry);
}

}  // namespace bv::app::shell
