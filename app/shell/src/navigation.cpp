/*
 * Sorts a navigation into allowed, handed to the user's browser, or refused. An outside address
 * needs a user gesture and must pass may_open_outside; what matches no rule is refused.
 */
#include "bv/app/shell/navigation.hpp"

#include "bv/app/assets/page_server.hpp"
#include "bv/support/ascii.hpp"

namespace bv::app::shell {

bool may_open_outside(std::string_view uri) {
  for (const char c : uri) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = uri.substr(0, colon);
  const std::string_view rest = uri.substr(colon + 1);
  if (support::ascii_iequals(scheme, "mailto")) return !rest.empty();
  if (support::ascii_iequals(scheme, "https")) {
    if (!rest.starts_with("//")) return false;
    // Without '/', '?' or '#', npos - 2 still exceeds the length, so substr takes all that is
    // left.
    const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    // The host starts after the last '@': "a@b:1" gives "b:1", while "a@" leaves nothing and is
    // refused.
    const std::string_view host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    return !host.empty() && host.front() != ':';
  }
  return false;
}

NavigationVerdict decide_navigation(const NavigationRequest& request) {
  if (request.new_window) {
    // One window only: a link meant for a new window goes to the user's browser, when the user
    // asked for it.
    return request.user_gesture && may_open_outside(request.uri) ? NavigationVerdict::OpenOutside
                                                                  : NavigationVerdict::Refuse;
  }
  // Tested after new windows, so the app's own page gets no second window either.
  if (assets::is_page_origin(request.uri)) return NavigationVerdict::Allow;
  if (request.link_click && request.user_gesture && request.ctrl_or_shift && may_open_outside(request.uri)) {
    return NavigationVerdict::OpenOutside;
  }
  return NavigationVerdict::Refuse;
}

}  // namespace bv::app::shell
