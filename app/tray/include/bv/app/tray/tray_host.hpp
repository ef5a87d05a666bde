#pragma once
// Whether the desktop shows tray icons at all: a StatusNotifier host (the panel that draws the
// items) registered with the watcher on the session bus. A desktop without one (GNOME as it comes)
// would take the icon and show nothing. Watches the name org.kde.StatusNotifierWatcher and reads
// its IsStatusNotifierHostRegistered property when the name appears and again on each of the
// watcher's change signals. Until the watcher has answered, no host is known.
// Create, use and destroy it on the GTK main thread; `changed` runs there with the first answer
// (no host, too) and on each change after it.

#include <functional>
#include <memory>

namespace bv::app::tray {

class TrayHostWatch {
 public:
  explicit TrayHostWatch(std::function<void(bool present)> changed = {});
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  // A host is registered with the watcher as last heard.
  bool host_present() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv::app::tray
