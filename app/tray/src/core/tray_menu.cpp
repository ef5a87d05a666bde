/*
 * Turns daemon state into menu texts and menu events into daemon commands, without touching a
 * toolkit. On the way out, TrayStatus::next() reads a snapshot and the language, status_of() makes
 * the texts, and apply() writes them to a view. On the way in, TrayActions maps an item id to a
 * control mode, the window or the shutdown. TrayStatus remembers the last texts and the language
 * it gave out, so a step without a change yields nothing.
 */
#include "bv/app/tray/tray_menu.hpp"

#include <utility>

#include "bv/app/commands/app_state.hpp"
#include "bv/app/commands/startup.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/ui_snapshot.hpp"

namespace bv::app::tray {
namespace {

MenuNode item(ItemId id, Language language) {
  return MenuNode{MenuNode::Kind::Item, std::string(id_text(id)), std::string(item_text(id, language)),
                  item_enabled(id), {}};
}

MenuNode separator() { return MenuNode{MenuNode::Kind::Separator, {}, {}, true, {}}; }

// The fixed texts, relabelled when the interface language changes.
constexpr ItemId kFixed[] = {ItemId::open, ItemId::manual, ItemId::disable, ItemId::enable};

}  // namespace

std::vector<MenuNode> menu_layout(Language language) {
  MenuNode wind{MenuNode::Kind::Submenu, std::string(kWindSubmenuId), std::string(kWindSubmenuText), true,
                {item(ItemId::enable, language), item(ItemId::disable, language), item(ItemId::manual, language)}};
  return {item(ItemId::status_game, language),
          item(ItemId::status_device, language),
          separator(),
          item(ItemId::open, language),
          std::move(wind),
          separator(),
          item(ItemId::quit, language)};
}

// The relabel field is left empty here, because a snapshot cannot tell whether the language
// changed; next() fills it in.
TrayUpdate status_of(const daemon::UiSnapshot& snapshot, Language language) {
  return TrayUpdate{std::nullopt, game_line(snapshot.detection, language),
                    device_line(snapshot.connection, snapshot.device, language),
                    tooltip(snapshot.fanLeftPercent, snapshot.fanRightPercent)};
}

void apply(const TrayUpdate& update, TrayView& view) {
  // The two status items are not relabelled here, as their lines below are written with each
  // update and already come in the new language.
  if (update.relabel) {
    for (ItemId id : kFixed) view.set_text(id_text(id), item_text(id, *update.relabel));
    view.set_text(kWindSubmenuId, kWindSubmenuText);
    view.set_text(id_text(ItemId::quit), item_text(ItemId::quit, *update.relabel));
  }
  view.set_text(id_text(ItemId::status_game), update.game_line);
  view.set_text(id_text(ItemId::status_device), update.device_line);
  view.set_tooltip(update.tooltip);
}

TrayStatus::TrayStatus(std::shared_ptr<const commands::AppState> state, Language applied)
    : state_(std::move(state)), applied_(applied) {}

std::optional<TrayUpdate> TrayStatus::next() {
  // While this computer watches another one, that computer's snapshot.
  const daemon::UiSnapshot snapshot = state_->daemon().snapshot();
  const Language language = language_for(state_->language());
  TrayUpdate update = status_of(snapshot, language);
  // applied_ moves on as soon as the update is made, so the caller has to apply what it gets: the
  // relabel is not offered a second time. An update with a relabel never equals last_, which holds
  // none, so a change of language gets past the comparison below.
  if (language != applied_) {
    update.relabel = language;
    applied_ = language;
  }
  // The same texts again would only wake the main thread and rewrite the indicator's properties.
  if (last_ == update) return std::nullopt;
  last_ = update;
  // Were the relabel kept, the next step would differ from last_ by that field alone and send the
  // same texts again. After a switch to German, the following step has no relabel, equals last_
  // and gives nothing.
  last_->relabel.reset();
  return update;
}

TrayActions::TrayActions(std::shared_ptr<daemon::Daemon> daemon, Shell shell)
    : daemon_(std::move(daemon)), shell_(std::move(shell)) {}

void TrayActions::on_menu(std::string_view id) {
  const std::optional<ItemId> item = item_for_id(id);
  // An id that is not in the item table ends here, and so does the submenu's own id "wind", which
  // is not an item.
  if (!item) return;
  // The control-mode results are not examined: the snapshot shows what took effect.
  switch (*item) {
    case ItemId::disable: daemon_->set_control_mode(daemon::control::Disabled{}); break;
    case ItemId::manual:
      // The mode is set before the window is shown, so the command has been given by the time the
      // window is asked for.
      daemon_->set_control_mode(daemon::control::Manual{0.0F, 0.0F, true});
      if (shell_.show_main_window) shell_.show_main_window();
      break;
    case ItemId::enable: daemon_->set_control_mode(daemon::control::Telemetry{}); break;
    case ItemId::open:
      // Calling an empty std::function throws, hence the test before the call. The quit branch has
      // no such test: spawn and exit must be set.
      if (shell_.show_main_window) shell_.show_main_window();
      break;
    case ItemId::quit:
      // The task keeps its own reference to the Daemon while the shutdown runs; the shell's own
      // exit runs it again, which is harmless.
      shell_.spawn([daemon = daemon_, exit = shell_.exit] {
        // The shutdown comes before the exit request, and both run inside the spawned task, so the
        // menu handler returns without waiting for them. The task holds copies of the daemon
        // pointer and the exit function and does not use this object, which may be gone by then.
        commands::shut_down(*daemon);
        exit(0);
      });
      break;
    case ItemId::status_game:
    case ItemId::status_device: break;
  }
}

void TrayActions::on_icon(Pointer event, int button) {
  // Button 1 is the left one. Reacting to the release alone means a click, which gives both a
  // press and a release, shows the window once.
  if (event == Pointer::Release && button == 1 && shell_.show_main_window) shell_.show_main_window();
}

}  // namespace bv::app::tray
