#pragma once
// What the window does with a navigation the page (or the user) starts: the page stays on the
// application's own origin, and only a link the user clicks to open elsewhere goes to the
// user's browser, for https and mailto addresses alone.

#include <string_view>

namespace bv::app::shell {

struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;      // a link with target "_blank", or window.open
  bool link_click = false;      // the user clicked a link
  bool user_gesture = false;    // started by a click or key press, not by a script on its own
  bool ctrl_or_shift = false;   // a modifier that asks for the link elsewhere
};

enum class NavigationVerdict {
  Allow,        // stay: a page of the application's own origin
  Refuse,       // nothing happens
  OpenOutside,  // the address goes to the user's default application; the view stays
};

NavigationVerdict decide_navigation(const NavigationRequest& request);

// An address the user's browser or mail program may be given: "https://" with a host, or
// "mailto:"; no white space or control characters.
bool may_open_outside(std::string_view uri);

}  // namespace bv::app::shell
