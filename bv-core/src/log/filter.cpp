/*
 * Parses filter directives such as `info,bv_transport=debug` and decides which records pass. A
 * directive without `=` sets the default level, the others add a target prefix with its own level,
 * and `passes` goes by the longest prefix that covers the target. `most_verbose` gives the loosest
 * level in the filter, so a caller can turn a record away without matching prefixes.
 */
#include <algorithm>
#include <cctype>

#include "bv/core/log.hpp"
#include "bv/support/ascii.hpp"

namespace bv::log {
namespace {

// Indexed by the numeric value of `Level`, so the order must follow the enum, from least to most
// verbose.
constexpr std::string_view kLevelNames[] = {"error", "warn", "info", "debug", "trace"};

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A directive's level: a level name or "off" (nothing), in any case. False when it is neither.
bool parse_directive_level(std::string_view text, std::optional<Level>& level) {
  if (support::ascii_iequals(text, "off")) {
    level.reset();
    return true;
  }
  for (std::size_t i = 0; i < std::size(kLevelNames); ++i) {
    if (support::ascii_iequals(text, kLevelNames[i])) {
      level = static_cast<Level>(i);
      return true;
    }
  }
  return false;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::ranges::all_of(target, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// "bv_transport" covers "bv_transport" and "bv_transport::link", not "bv_transporter".
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  std::string_view rest = target.substr(prefix.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::string_view level_name(Level level) {
  auto i = static_cast<std::size_t>(level);
  return i < std::size(kLevelNames) ? kLevelNames[i] : std::string_view("unknown");
}

// Exact, case-sensitive match, unlike directives: "WARN" gives nullopt here.
std::optional<Level> parse_level(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kLevelNames); ++i) {
    if (text == kLevelNames[i]) return static_cast<Level>(i);
  }
  return std::nullopt;
}

Filter Filter::parse(std::string_view directives) {
  Filter filter;
  std::string_view rest = directives;
  while (true) {
    std::size_t comma = rest.find(',');
    // With no comma left, `comma` is npos and the piece is the whole remainder.
    std::string_view piece = trim(rest.substr(0, comma));
    // Empty pieces are skipped, so a doubled or trailing comma is accepted.
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::optional<Level> level;
      if (eq == std::string_view::npos) {
        // One bad directive discards everything parsed so far and yields a default-constructed
        // filter.
        if (!parse_directive_level(piece, level)) return Filter{};
        filter.default_level_ = level;
      } else {
        std::string_view target = trim(piece.substr(0, eq));
        if (!valid_target(target) || !parse_directive_level(trim(piece.substr(eq + 1)), level)) {
          return Filter{};
        }
        filter.targets_.emplace_back(std::string(target), level);
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return filter;
}

bool Filter::passes(Level level, std::string_view target) const {
  std::optional<Level> limit = default_level_;
  std::size_t longest = 0;
  bool matched = false;
  // Later directives win over earlier ones for the same prefix.
  for (const auto& [prefix, prefix_level] : targets_) {
    // `>=` lets a later directive replace an earlier one of equal length. With
    // `a=warn,a::b=trace`, target `a::b::c` gets trace whichever of the two is written first.
    if (covers(prefix, target) && (!matched || prefix.size() >= longest)) {
      matched = true;
      longest = prefix.size();
      limit = prefix_level;
    }
  }
  // An empty limit means off and blocks even errors; otherwise a level passes when its value is no
  // greater than the limit's.
  return limit.has_value() && level <= *limit;
}

std::optional<Level> Filter::most_verbose() const {
  std::optional<Level> most = default_level_;
  for (const auto& [prefix, level] : targets_) {
    // Prefixes set to off hold no level and cannot raise the result; nullopt comes back only when
    // everything is off.
    if (level && (!most || *level > *most)) most = level;
  }
  return most;
}

}  // namespace bv::log
