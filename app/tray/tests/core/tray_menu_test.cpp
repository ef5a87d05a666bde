/*
 * Tests the part of the tray that needs no GTK: the menu layout, the updates of the status task
 * and the actions behind clicks. Headless supplies a real Daemon and AppState in a temporary
 * folder. RecordingView takes the place of the widgets and notes what apply writes, while
 * ActionRig takes the place of the shell and notes window requests, tasks and the exit status. The
 * tests call next and on_menu directly, so no timer or main loop is involved.
 */
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bv/app/commands/app_state.hpp"
#include "bv/app/tray/tray_menu.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/persistence.hpp"
#include "bv/heartbeat/heartbeat.hpp"
#include "bv/testkit/temp_folder.hpp"

namespace bv::app::tray {
namespace {

namespace fs = std::filesystem;
using MenuKind = MenuNode::Kind;

using ::bv::testkit::TempFolder;

// A headless Daemon (no controller, no phone remote) behind the shell state.
struct Headless {
  // Declared first and so destroyed last, after this struct has let go of the state and the daemon
  // that use it.
  TempFolder folder;
  std::shared_ptr<daemon::Daemon> daemon = daemon::Daemon::create(folder.path() / "borvane").daemon;
  std::shared_ptr<commands::AppState> state = std::make_shared<commands::AppState>(
      "0.6.0", daemon, heartbeat::Heartbeat::create("0.6.0", std::nullopt));
};

// What the view was told, last text per id, and every call in order.
struct RecordingView final : TrayView {
  void set_text(std::string_view id, std::string_view text) override {
    // Both arguments are copied, since a string_view need not outlive the call.
    texts[std::string(id)] = std::string(text);
    calls.push_back(std::string(id));
  }
  void set_tooltip(std::string_view text) override {
    tooltip = std::string(text);
    // Logged in the same list as the ids, so a test can check that the tooltip comes after the
    // lines.
    calls.push_back("tooltip");
  }
  std::map<std::string, std::string> texts;
  std::string tooltip;
  std::vector<std::string> calls;
};

TEST(TrayMenuLayout, SevenEntriesWithTheWindSubmenuInBothLanguages) {
  const auto item = [](std::string id, std::string text, bool enabled = true) {
    return MenuNode{MenuKind::Item, std::move(id), std::move(text), enabled, {}};
  };
  // Nodes are compared whole, so a separator must match in its empty id and text and in being
  // enabled.
  const MenuNode separator{MenuKind::Separator, "", "", true, {}};
  // Seven entries at the top level, counting both separators; the three wind entries are children
  // and do not add to it.
  const std::vector<MenuNode> english = {
      item("status_game", "○ Waiting for simulator…", false),
      item("status_device", "○ Controller disconnected", false),
      separator,
      item("open", "Open Borvane"),
      MenuNode{MenuKind::Submenu, "wind", "Wind", true,
               {item("enable", "Enable wind"), item("disable", "Disable wind"), item("manual", "Manual mode")}},
      separator,
      item("quit", "Quit Borvane"),
  };
  EXPECT_EQ(menu_layout(Language::English), english);
  // Ids, order and enabled flags equal the English ones. Only the texts differ, and the submenu's
  // title is the same word in both languages.
  const std::vector<MenuNode> german = {
      item("status_game", "○ Warte auf Simulation …", false),
      item("status_device", "○ Controller getrennt", false),
      separator,
      item("open", "Borvane öffnen"),
      MenuNode{MenuKind::Submenu, "wind", "Wind", true,
               {item("enable", "Wind einschalten"), item("disable", "Wind ausschalten"),
                item("manual", "Manueller Modus")}},
      separator,
      item("quit", "Borvane beenden"),
  };
  EXPECT_EQ(menu_layout(Language::German), german);
}

TEST(TrayStatusTask, StatusLinesAndTooltipFromTheSnapshotTheFixedTextsOnALanguageChangeAndNothingWhileUnchanged) {
  Headless h;
  // Set before TrayStatus is built, so German counts as already applied and the first update
  // brings no relabelling.
  h.state->set_language("de-AT");
  TrayStatus status(h.state, language_for(h.state->language()));
  ASSERT_EQ(status.applied(), Language::German);

  // Same language as installed: only the status lines and the tooltip, in that order.
  RecordingView view;
  // The first call yields an update although nothing has changed, because nothing has been
  // delivered yet.
  std::optional<TrayUpdate> first = status.next();
  ASSERT_TRUE(first);
  apply(*first, view);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"status_game", "status_device", "tooltip"}));
  EXPECT_EQ(view.texts["status_game"], "○ Warte auf Simulation …");
  EXPECT_EQ(view.texts["status_device"], "○ Controller getrennt");
  // With no controller and no telemetry both fan levels stand at zero.
  EXPECT_EQ(view.tooltip, "Borvane — L 0%  R 0%");

  // The page reports English: the fixed texts are set anew first, then the status lines.
  h.state->set_language("en");
  RecordingView changed;
  std::optional<TrayUpdate> english = status.next();
  ASSERT_TRUE(english);
  apply(*english, changed);
  // The fixed texts do not come in menu order, so a changed order fails here even with correct
  // texts. The status lines are not among them, since their text depends on the state as well as
  // the language.
  EXPECT_EQ(changed.calls, (std::vector<std::string>{"open", "manual", "disable", "enable", "wind", "quit",
                                                     "status_game", "status_device", "tooltip"}));
  EXPECT_EQ(changed.texts["open"], "Open Borvane");
  EXPECT_EQ(changed.texts["manual"], "Manual mode");
  EXPECT_EQ(changed.texts["wind"], "Wind");
  EXPECT_EQ(changed.texts["quit"], "Quit Borvane");
  EXPECT_EQ(changed.texts["status_game"], "○ Waiting for simulator…");
  EXPECT_EQ(changed.texts["status_device"], "○ Controller disconnected");
  EXPECT_EQ(status.applied(), Language::English);

  // Nothing changed since: nothing to apply, until something does.
  EXPECT_FALSE(status.next());
  // Asked twice to show that an empty answer does not itself make the next call report something.
  EXPECT_FALSE(status.next());
  h.state->set_language("de");
  const std::optional<TrayUpdate> german = status.next();
  ASSERT_TRUE(german);
  EXPECT_EQ(german->relabel, Language::German);
  EXPECT_EQ(german->game_line, "○ Warte auf Simulation …");
  // The German update was never applied to a view, yet it is not offered again: next counts an
  // update as delivered when it returns it, so a caller must not drop one.
  EXPECT_FALSE(status.next());
}

TEST(TrayStatusOfSnapshot, ReadsDetectionConnectionDeviceAndFanLevels) {
  // The device is left unset, so the line falls back to the word Controller. The levels are halves
  // on purpose: 42.5 goes down to 42 and 43.5 up to 44, each to the even neighbour.
  daemon::UiSnapshot snapshot;
  snapshot.detection = telemetry::detection::GameDetected{{"lmu", "Le Mans Ultimate"}};
  snapshot.connection = core::ConnectionState::Connected;
  snapshot.fanLeftPercent = 42.5F;
  snapshot.fanRightPercent = 43.5F;
  const TrayUpdate update = status_of(snapshot, Language::English);
  EXPECT_EQ(update, (TrayUpdate{std::nullopt, "○ Le Mans Ultimate detected", "● Controller connected",
                                "Borvane — L 42%  R 44%"}));
}

struct ActionRig {
  Headless h;
  int shown = 0;
  // Real threads, so the shutdown runs beside the test as it would beside the main loop.
  std::vector<std::thread> tasks;
  std::promise<int> exited;
  bool saved_before_exit = false;
  // Built after the members its callbacks write to. They capture this, so a rig must not be copied
  // or moved.
  TrayActions actions{h.daemon, TrayActions::Shell{
                                    [this] { ++shown; },
                                    [this](std::function<void()> work) { tasks.emplace_back(std::move(work)); },
                                    [this](int status) {
                                      // Looked up inside the exit callback, because a check made
                                      // later could not tell whether the file was there before the
                                      // exit.
                                      saved_before_exit = fs::exists(h.daemon->config_dir() /
                                                                     daemon::persistence::kSettingsFileName);
                                      // Set last: the test reads saved_before_exit only after the
                                      // future is ready, which orders that read after the write.
                                      exited.set_value(status);
                                    }}};
  ~ActionRig() {
    // A thread that is still joinable when destroyed ends the program, so each is joined even if
    // the test failed early.
    for (auto& task : tasks) task.join();
  }
};

TEST(TrayActionsMenu, DisableManualEnableAndOpenDriveTheDaemonAndTheWindow) {
  ActionRig rig;
  rig.actions.on_menu("disable");
  EXPECT_EQ(rig.h.daemon->control_mode(), daemon::ControlMode(daemon::control::Disabled{}));
  EXPECT_EQ(rig.shown, 0);

  rig.actions.on_menu("manual");
  EXPECT_EQ(rig.h.daemon->control_mode(), daemon::ControlMode(daemon::control::Manual{0.0F, 0.0F, true}));
  // Manual mode also brings up the window; enable and disable leave the count as it was.
  EXPECT_EQ(rig.shown, 1);

  rig.actions.on_menu("enable");
  EXPECT_EQ(rig.h.daemon->control_mode(), daemon::ControlMode(daemon::control::Telemetry{}));
  EXPECT_EQ(rig.shown, 1);

  rig.actions.on_menu("open");
  EXPECT_EQ(rig.shown, 2);

  // Status items, the submenu and unknown ids do nothing.
  for (const char* id : {"status_game", "status_device", "wind", "Quit", ""}) rig.actions.on_menu(id);
  EXPECT_EQ(rig.shown, 2);
  EXPECT_EQ(rig.h.daemon->control_mode(), daemon::ControlMode(daemon::control::Telemetry{}));
  EXPECT_TRUE(rig.tasks.empty());
}

TEST(TrayActionsMenu, QuitRunsTheShutdownOnATaskThenExitsWithZero) {
  ActionRig rig;
  // Started so that the shutdown has running work to stop.
  rig.h.daemon->start();
  rig.actions.on_menu("quit");
  // An ASSERT, because without a task nobody would set the promise and get() below would wait
  // forever.
  ASSERT_EQ(rig.tasks.size(), 1U);  // the handler itself returned at once
  auto exited = rig.exited.get_future();
  EXPECT_EQ(exited.get(), 0);
  // The shutdown ran to completion first: wind off, threads stopped, settings written.
  EXPECT_TRUE(rig.saved_before_exit);
  EXPECT_EQ(rig.h.daemon->control_mode(), daemon::ControlMode(daemon::control::Disabled{}));
  EXPECT_TRUE(rig.h.daemon->inputs().stop.load());
}

TEST(TrayActionsIcon, OnlyALeftButtonReleaseShowsTheWindow) {
  ActionRig rig;
  using P = TrayActions::Pointer;
  // The left button with every event but the release, then the release with the other two buttons:
  // each half of the condition alone must not open the window.
  for (P event : {P::Press, P::DoubleClick, P::Enter, P::Move, P::Leave}) rig.actions.on_icon(event, 1);
  rig.actions.on_icon(P::Release, 2);
  rig.actions.on_icon(P::Release, 3);
  EXPECT_EQ(rig.shown, 0);
  rig.actions.on_icon(P::Release, 1);
  EXPECT_EQ(rig.shown, 1);
}

}  // namespace
}  // namespace bv::app::tray
