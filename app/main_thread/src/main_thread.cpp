#include "bv/app/main_thread.hpp"

#include <glib.h>

namespace bv::app {

void post_to_main(std::move_only_function<void()> work) {
  using Work = std::move_only_function<void()>;
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    work();
    return;
  }
  // Always queued from another thread: g_main_context_invoke would run the work right here on
  // this thread whenever the main thread happened to be between two iterations of its loop.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
  g_source_attach(source, main);
  g_source_unref(source);
}

}  // namespace bv::app
