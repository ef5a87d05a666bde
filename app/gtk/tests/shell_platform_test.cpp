// The bridge's GTK platform against real GTK under Xvfb: the file dialogs open with what the page
// asked for and hand back what the user chose.

#include "shell_platform.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "bv/app/main_thread.hpp"

namespace {

namespace fs = std::filesystem;
using bv::app::shell::DialogRequest;

// Gives each test an empty folder of its own and a platform without a parent window, and skips the
// test when GTK finds no display.
class GtkPlatform : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display, where gtk_init would end the process. It runs once,
  // and display_ is static so that all tests of the suite see the result.
  static void SetUpTestSuite() { display_ = gtk_init_check(nullptr, nullptr) != FALSE; }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "no display";
    folder_ = fs::temp_directory_path() / ("bv-gtk-platform-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  // GoogleTest calls this after a skipped SetUp too, when folder_ was not set.
  void TearDown() override {
    if (display_) fs::remove_all(folder_);
  }

  // Runs the main loop until `condition` holds, for at most ten seconds.
  template <class F>
  bool spin_until(F condition) {
    // The monotonic clock counts microseconds. The iterations below do not block, so the deadline
    // is noticed even when no event arrives.
    const gint64 deadline = g_get_monotonic_time() + 10'000'000;
    while (!condition() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
    // Asked again because the last iteration may have fulfilled it just as the time ran out. A
    // condition must therefore bear being called after it has held.
    return condition();
  }

  // GtkFileChooserNative does not hand out the widget it falls back to, so the dialog is searched
  // for among the process's toplevel windows. Hidden ones are passed over: null means that none is
  // on screen.
  static GtkFileChooserDialog* open_dialog() {
    GtkFileChooserDialog* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        found = GTK_FILE_CHOOSER_DIALOG(it->data);
      }
    }
    // The list belongs to the caller, the windows in it do not.
    g_list_free(toplevels);
    return found;
  }

  static inline bool display_ = false;
  fs::path folder_;
  bv::app::gtk::GtkShellPlatform platform_;
};

// Follows one save from request to reply: title, action, suggested name, folder and filter are
// read back from the real widget, then a different name is accepted.
TEST_F(GtkPlatform, TheSaveDialogStartsWithTheSuggestionAndReturnsTheChoice) {
  bool answered = false;
  std::optional<fs::path> chosen;
  platform_.show_dialog(DialogRequest{DialogRequest::Kind::Save, "Export profiles", {{"Profiles", {"json"}}},
                                      (folder_ / "borvane-profiles.json").string()},
                        [&](std::optional<fs::path> path) {
                          answered = true;
                          chosen = std::move(path);
                        });
  GtkFileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] { return (dialog = open_dialog()) != nullptr; }));
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Export profiles");
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "borvane-profiles.json");
  g_free(name);
  // The dialog loads its folder in the background.
  gchar* current = nullptr;
  EXPECT_TRUE(spin_until([&] { return (current = gtk_file_chooser_get_current_folder(chooser)) != nullptr; }));
  EXPECT_EQ(fs::path(current != nullptr ? current : ""), folder_);
  g_free(current);
  // As with the toplevels, only the list is freed; the chooser keeps its filters.
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1U);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Profiles");
  g_slist_free(filters);

  // Differs from the suggestion, so the reply can match only if it carries what the dialog held
  // when it was accepted.
  gtk_file_chooser_set_current_name(chooser, "mine.json");
  // Clicking the button takes the path a user takes, through the dialog's own handling of the
  // accept response.
  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(accept, nullptr);
  gtk_button_clicked(GTK_BUTTON(accept));
  ASSERT_TRUE(spin_until([&] { return answered; }));
  EXPECT_EQ(chosen, folder_ / "mine.json");
  EXPECT_TRUE(spin_until([] { return open_dialog() == nullptr; })) << "the dialog is gone";
}

TEST_F(GtkPlatform, TheOpenDialogReturnsNothingWhenCancelled) {
  // With a file to choose in the folder, the empty result is due to the cancel and not to an empty
  // folder.
  const fs::path file = folder_ / "import.json";
  ASSERT_TRUE(g_file_set_contents(file.c_str(), "[]", -1, nullptr));
  bool answered = false;
  // Starts with a value, so that finding it empty at the end shows that the reply overwrote it.
  std::optional<fs::path> chosen = fs::path("unset");
  platform_.show_dialog(DialogRequest{DialogRequest::Kind::Open, std::nullopt, {}, folder_.string()},
                        [&](std::optional<fs::path> path) {
                          answered = true;
                          chosen = std::move(path);
                        });
  GtkFileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] { return (dialog = open_dialog()) != nullptr; }));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return answered; }));
  EXPECT_FALSE(chosen);
}

// Checks both directions: the job runs on another thread, and what it posts runs on the thread
// that iterates the main loop.
TEST_F(GtkPlatform, BlockingWorkRunsOffTheMainThreadAndPostsBack) {
  GThread* main = g_thread_self();
  // Atomic because the worker and the main thread both touch these variables without a lock.
  std::atomic<GThread*> worker = nullptr;
  std::atomic<GThread*> ran_on = nullptr;
  std::atomic<bool> posted = false;
  platform_.run_blocking([&] {
    worker = g_thread_self();
    bv::app::post_to_main([&] { ran_on = g_thread_self(); });
    posted = true;
  });
  // The worker posts while the main thread is outside its loop: the work still waits for the loop.
  const gint64 deadline = g_get_monotonic_time() + 10'000'000;
  while (!posted && g_get_monotonic_time() < deadline) g_usleep(1000);
  // `posted` is set after post_to_main returns, so from here the work is queued and spin_until
  // only has to run the loop for it.
  ASSERT_TRUE(posted);
  ASSERT_TRUE(spin_until([&] { return ran_on != nullptr; }));
  EXPECT_EQ(ran_on, main);
  EXPECT_NE(worker, main);
}

}  // namespace
