#pragma once
// Texts the build embeds from files beside the sources.

namespace bv::app::gtk::embedded {

extern const char bridge_channel[];  // bridge_channel.js
extern const char bridge_script[];   // bridge_script.js
extern const char icon_svg[];        // the application icon

}  // namespace bv::app::gtk::embedded
