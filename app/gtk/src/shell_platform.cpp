/*
 * Shows a native GTK file chooser for each request and hands the result to that request's reply.
 * show_dialog configures the chooser, lets start_at pick its folder and name, shows it and returns
 * without waiting; the answer arrives later through the "response" signal on the main loop. Until
 * then the reply sits in a heap-allocated PendingDialog tied to the signal connection, and the
 * dialog's one reference is held for the handler to drop.
 */
#include "shell_platform.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace bv::app::gtk {
namespace {

struct PendingDialog {
  shell::DialogReply reply;
};

// For Save, "/home/u/a.json" opens /home/u if that folder exists and suggests "a.json", while a
// bare "a.json" sets the name alone. For Open, a relative path is ignored, and an absolute one
// falls back from folder to file to the parent folder.
void start_at(GtkFileChooser* chooser, const shell::DialogRequest& request) {
  if (!request.default_path || request.default_path->empty()) return;
  const std::filesystem::path path(*request.default_path);
  // With an error code the checks answer false on a failure, such as a folder that may not be
  // searched, instead of throwing.
  std::error_code ec;
  if (request.kind == shell::DialogRequest::Kind::Save) {
    // A suggested name, or a path whose folder the dialog opens in.
    if (path.has_parent_path() && path.is_absolute() && std::filesystem::is_directory(path.parent_path(), ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
    const std::string name = path.filename().string();
    // GTK wants this name in UTF-8, but a Linux file name may hold other bytes; such a suggestion
    // is dropped.
    if (!name.empty() && g_utf8_validate(name.c_str(), -1, nullptr)) gtk_file_chooser_set_current_name(chooser, name.c_str());
    return;
  }
  if (!path.is_absolute()) return;
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (std::filesystem::exists(path, ec)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  } else if (std::filesystem::is_directory(path.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
}

}  // namespace

void GtkShellPlatform::show_dialog(shell::DialogRequest request, shell::DialogReply reply) {
  const bool save = request.kind == shell::DialogRequest::Kind::Save;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title ? request.title->c_str() : nullptr, parent_,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& filter : request.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      if (auto pattern = shell::extension_pattern(extension)) gtk_file_filter_add_pattern(file_filter, pattern->c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);  // takes the floating reference
  }
  start_at(chooser, request);

  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* pending = static_cast<PendingDialog*>(data);
        std::optional<std::filesystem::path> chosen;
        // A response other than accept, such as cancel or closing the window, leaves `chosen`
        // empty, and the reply still runs.
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
            chosen = std::filesystem::path(name);
            g_free(name);
          }
        }
        // Moved to the stack first, because dropping the dialog's reference can destroy the
        // connection and `pending` with it.
        auto reply = std::move(pending->reply);
        g_object_unref(native);  // ends the dialog and frees `pending`
        reply(std::move(chosen));
      }),
      new PendingDialog{std::move(reply)},
      [](gpointer data, GClosure*) { delete static_cast<PendingDialog*>(data); }, G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace bv::app::gtk
