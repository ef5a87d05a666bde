#include "open_outside.hpp"

#include <gio/gdesktopappinfo.h>

#include "bv/support/descriptor_limit.hpp"

namespace bv::app::gtk {

GAppInfo* default_handler(const char* uri) {
  GFile* file = g_file_new_for_uri(uri);
  GAppInfo* app = nullptr;
  if (g_file_is_native(file)) {
    app = g_file_query_default_handler(file, nullptr, nullptr);
  } else if (char* scheme = g_uri_parse_scheme(uri); scheme != nullptr) {
    app = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
  }
  g_object_unref(file);
  return app;
}

bool launch_with_starting_limit(GAppInfo* app, const char* uri, GAppLaunchContext* context, GError** error) {
  // Only a desktop entry lets the child be set up before its exec; on Linux every default
  // handler is one.
  if (app == nullptr || !G_IS_DESKTOP_APP_INFO(app)) return false;
  GList uris{const_cast<char*>(uri), nullptr, nullptr};
  return g_desktop_app_info_launch_uris_as_manager(
             G_DESKTOP_APP_INFO(app), &uris, context, G_SPAWN_SEARCH_PATH,
             [](gpointer) { support::restore_starting_descriptor_limit(); }, nullptr, nullptr, nullptr, error) != FALSE;
}

}  // namespace bv::app::gtk
