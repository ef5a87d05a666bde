/*
 * Hands a callable to GLib's default main context, which runs it once; a caller already owning
 * that context runs it before returning.
 */
#include "main_thread.hpp"

#include <glib.h>

namespace bv::app::gtk {

void post_to_main(std::move_only_function<void()> work) {
  using Work = std::move_only_function<void()>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

}  // namespace bv::app::gtk
