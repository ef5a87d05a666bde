#pragma once
// The bridge's platform on GTK: native file dialogs over the main window and a worker thread for
// the page's file reads and writes.

#include <gtk/gtk.h>

#include "bv/app/shell/blocking_worker.hpp"
#include "bv/app/shell/bridge.hpp"

namespace bv::app::gtk {

class GtkShellPlatform final : public shell::ShellPlatform {
 public:
  void set_parent(GtkWindow* parent) { parent_ = parent; }
  void show_dialog(shell::DialogRequest request, shell::DialogReply reply) override;
  void run_blocking(std::move_only_function<void()> job) override { worker_.post(std::move(job)); }

 private:
  GtkWindow* parent_ = nullptr;
  shell::BlockingWorker worker_;
};

}  // namespace bv::app::gtk
