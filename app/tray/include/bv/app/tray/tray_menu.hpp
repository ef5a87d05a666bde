#pragma once
// The tray menu without a toolkit: its layout, the status task's updates and the handler of the
// menu and icon events, driving the Daemon held in the shell state. The toolkit glue
// (tray_indicator.hpp) builds its widgets from `menu_layout`, applies each `TrayUpdate` on the
// event-loop thread and forwards activations to `TrayActions`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bv/app/tray/tray_texts.hpp"

namespace bv::daemon {
class Daemon;
struct UiSnapshot;
}  // namespace bv::daemon
namespace bv::app::commands {
class AppState;
}

namespace bv::app::tray {

struct MenuNode {
  enum class Kind : std::uint8_t { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;    // empty for a separator
  std::string text;  // empty for a separator
  bool enabled = true;
  std::vector<MenuNode> children;  // the submenu's items

  friend bool operator==(const MenuNode&, const MenuNode&) = default;
};

// Top to bottom: status_game, status_device, a separator, open, the wind submenu (enable,
// disable, manual), a separator, quit.
std::vector<MenuNode> menu_layout(Language language);

// What one status update sets, in this order: the fixed texts when the language changed, then
// the two status lines, then the tooltip.
struct TrayUpdate {
  std::optional<Language> relabel;  // set open, manual, disable, enable, wind and quit anew
  std::string game_line;
  std::string device_line;
  std::string tooltip;

  friend bool operator==(const TrayUpdate&, const TrayUpdate&) = default;
};

// The status lines and tooltip of a snapshot.
TrayUpdate status_of(const daemon::UiSnapshot& snapshot, Language language);

// Where updates go. Failures to set a text are the view's to ignore.
class TrayView {
 public:
  virtual ~TrayView() = default;
  // `id` is an item id or the submenu's id.
  virtual void set_text(std::string_view id, std::string_view text) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
};

// Sets what the update holds on the view, in its order.
void apply(const TrayUpdate& update, TrayView& view);

// The status task's step: the snapshot and the interface language read now, the fixed texts
// relabelled only when the language differs from the last one applied. Any thread.
class TrayStatus {
 public:
  TrayStatus(std::shared_ptr<const commands::AppState> state, Language applied);
  // The update to apply; nothing while the texts are those of the last update it gave.
  std::optional<TrayUpdate> next();
  Language applied() const { return applied_; }

 private:
  std::shared_ptr<const commands::AppState> state_;
  Language applied_;
  std::optional<TrayUpdate> last_;  // without its relabel
};

// The menu and icon events. Runs on the event-loop thread; quitting moves the shutdown to a
// task and returns at once.
class TrayActions {
 public:
  struct Shell {
    std::function<void()> show_main_window;
    // Runs the work on a task of the shell's asynchronous runtime.
    std::function<void(std::function<void()>)> spawn;
    // Asks the shell to end with this exit status (from any thread).
    std::function<void(int)> exit;
  };

  TrayActions(std::shared_ptr<daemon::Daemon> daemon, Shell shell);

  // By item id; any other id is ignored.
  void on_menu(std::string_view id);
  // A click on the icon: a left-button release shows the window; everything else is ignored.
  enum class Pointer : std::uint8_t { Press, Release, DoubleClick, Enter, Move, Leave };
  void on_icon(Pointer event, int button);

 private:
  std::shared_ptr<daemon::Daemon> daemon_;
  Shell shell_;
};

}  // namespace bv::app::tray
