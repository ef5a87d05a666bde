#pragma once
// Opening a link or a folder in the application the desktop chooses for it.

#include <gio/gio.h>

namespace bv::app::gtk {

// The application the desktop opens `uri` with (a folder's file manager, the browser); none
// when it has none. The caller owns the reference.
GAppInfo* default_handler(const char* uri);

// Starts `app` on `uri`. The program gets the descriptor limit this process started with, not
// the raised one (select() and closing every descriptor up to the limit go wrong or slow with
// it). False, with `error` set when GLib gave one, when it could not be started.
bool launch_with_starting_limit(GAppInfo* app, const char* uri, GAppLaunchContext* context, GError** error);

}  // namespace bv::app::gtk
