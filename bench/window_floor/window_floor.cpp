// The floor of the window benchmark: a bare GTK 3 window with one WebKitGTK view, the same size
// and theme as the application's, showing one of three pages:
//   empty      a dark page with one line of text and nothing that moves;
//   animation  the same with one CSS animation that changes 25 times a second;
//   text       the same with one text node changed by a timer 25 times a second.
// With --hidden the window is made but never shown. It runs until SIGTERM or SIGINT.
//
//   bv_window_floor empty|animation|text [--hidden]

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <span>
#include <string_view>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 840;

constexpr const char* kHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
    "html,body{height:100%;margin:0;background:#0a0c0f;color:#e8edf2;font:14px sans-serif}"
    "main{padding:40px}"
    ".box{width:120px;height:120px;margin-top:24px;border-radius:12px;background:#5fe3d0}"
    "@keyframes turn{from{transform:rotate(0deg)}to{transform:rotate(360deg)}}"
    ".turning{animation:turn 1s steps(25) infinite}"
    "</style></head><body><main>";

constexpr const char* kEmpty = "<p>floor</p>";
constexpr const char* kAnimation = "<p>floor</p><div class=\"box turning\"></div>";
constexpr const char* kText =
    "<p>floor</p><p id=\"n\">0</p>"
    "<script>let n=0;const t=document.getElementById('n').firstChild;"
    "setInterval(()=>{n+=1;t.data=String(n);},40);</script>";

constexpr const char* kTail = "</main></body></html>";

const char* page_body(std::string_view name) {
  if (name == "empty") return kEmpty;
  if (name == "animation") return kAnimation;
  if (name == "text") return kText;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  const char* body = arguments.size() >= 2 ? page_body(arguments[1]) : nullptr;
  const bool hidden = arguments.size() >= 3 && std::string_view(arguments[2]) == "--hidden";
  if (body == nullptr || (arguments.size() >= 3 && !hidden) || arguments.size() > 3) {
    std::fprintf(stderr, "usage: bv_window_floor empty|animation|text [--hidden]\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bv_window_floor: cannot open the display\n");
    return 1;
  }
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  for (int signal : {SIGINT, SIGTERM}) {
    g_unix_signal_add(signal, +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  gchar* html = g_strconcat(kHead, body, kTail, nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "about:blank");
  g_free(html);
  if (!hidden) gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
