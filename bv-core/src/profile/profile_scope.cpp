/*
 * Decides whether a profile scope applies to a session's game, car and track, and names the kind
 * of scope. Narrower scopes include the wider checks: a car id counts only together with its game.
 */
#include "bv/core/profile_scope.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace bv::core {
namespace {

// Looked up by the variant's `index()`, so the order must follow its alternatives.
constexpr std::array<std::string_view, 4> kKindNames{"global", "game", "car", "track"};
// An id the session lacks matches nothing, not even an empty scoped id.
bool same(std::optional<std::string_view> session, const std::string& scoped) {
  return session.has_value() && *session == std::string_view(scoped);
}

}  // namespace

bool ProfileScope::matches(std::optional<std::string_view> gameId,
                           std::optional<std::string_view> carId,
                           std::optional<std::string_view> trackId) const {
  struct Visitor {
    std::optional<std::string_view> game, car, track;
    bool operator()(const GlobalScope&) const { return true; }
    bool operator()(const GameScope& s) const { return same(game, s.gameId); }
    bool operator()(const CarScope& s) const { return same(game, s.gameId) && same(car, s.carId); }
    bool operator()(const TrackScope& s) const {
      return same(game, s.gameId) && same(car, s.carId) && same(track, s.trackId);
    }
  };
  return std::visit(Visitor{gameId, carId, trackId}, static_cast<const variant&>(*this));
}

std::string_view kind_name(const ProfileScope& scope) { return kKindNames[scope.index()]; }

}  // namespace bv::core
