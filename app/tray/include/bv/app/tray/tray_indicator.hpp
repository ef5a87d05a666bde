#pragma once
// The status-bar icon on Ayatana AppIndicator (a StatusNotifierItem with its menu exported over
// D-Bus): the menu of tray_menu.hpp, the tooltip shown as the indicator's title (the indicator
// has no tooltip of its own), and the status task, once a second on a thread of its own, whose
// updates are applied on the GTK main thread. Create and destroy it on the GTK main thread.
// No GTK header is needed to use it.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "bv/app/tray/tray_menu.hpp"

namespace bv::app::tray {

struct IndicatorSetup {
  std::string id;          // the indicator's id on the bus, unique to the application
  std::string icon_name;   // from the icon theme; when the theme has none (a build folder), the
                           // application's own image is written into the cache folder for the host
};

class TrayIndicator {
 public:
  // Reads the interface language, builds the menu and the icon and starts the status task.
  // An error names the entry that could not be made.
  static std::expected<std::unique_ptr<TrayIndicator>, std::string> install(
      std::shared_ptr<const commands::AppState> state, TrayActions actions, IndicatorSetup setup);

  ~TrayIndicator();
  TrayIndicator(const TrayIndicator&) = delete;
  TrayIndicator& operator=(const TrayIndicator&) = delete;

  // Ends the status task (wakes and joins it); safe to repeat.
  void stop();

  struct Impl;

 private:
  explicit TrayIndicator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv::app::tray
