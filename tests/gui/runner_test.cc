/*
 * Starts the whole application inside the test process and checks its window, its arguments, its
 * exit status and its shutdown. Most tests call start(), which runs the local command line step
 * and returns without a blocking main loop, so the tests pump events themselves. The last test
 * uses g_application_run instead and closes the window from a timer. The fixture keeps each
 * application object and tears it down in its destructor, which matters because they share one
 * process, one bus connection and the started shell. The expected positions need a 1920 by 1080
 * display.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_shell.h"
#include "gui/window_snapshot.h"
#include "host/host_view.h"
#include "main.h"
#include "platform/app_host.h"
#include "prellix_application.h"
#include "support/main_loop.h"

namespace prellix {
namespace {

using test::pumpUntil;

// Drives the application object in this process the way g_application_run
// does, with the real application library (lib/ beside this program).
class RunnerTest : public testing::Test {
 protected:
  // Destroying a window takes it off the application's list, which is what ends the inner loop. An
  // object whose registration failed gets no shutdown signal, as it never started up. Pending work
  // is run before the last reference is dropped, while the object still exists.
  ~RunnerTest() override {
    for (PrellixApplication* app : apps_) {
      while (GList* windows = gtk_application_get_windows(GTK_APPLICATION(app)))
        gtk_widget_destroy(GTK_WIDGET(windows->data));
      // What g_application_run does at its end.
      if (g_application_get_is_registered(G_APPLICATION(app))) g_signal_emit_by_name(app, "shutdown");
      drainMainContext();
      g_object_unref(app);
    }
    drainMainContext();
  }

  PrellixApplication* start(const std::vector<std::string>& arguments, int& status) {
    PrellixApplication* app = prellix_application_new();
    apps_.push_back(app);
    // The first entry is the program name and the closing null ends the array, as in a real argv.
    std::vector<const char*> argv{"sftp_prellix"};
    for (const auto& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // local_command_line may change the array it is given, so it gets a copy. It works through the
    // separate pointer passed, so that owned still frees the copy.
    g_auto(GStrv) owned = g_strdupv(const_cast<char**>(argv.data()));
    char** passed = owned;
    // A value that is neither of the statuses the tests expect, 0 and 1, so a call that leaves it
    // untouched is noticed.
    status = -1;
    // A true result means the command line was dealt with here and status holds the exit code.
    EXPECT_TRUE(G_APPLICATION_GET_CLASS(app)->local_command_line(G_APPLICATION(app), &passed, &status));
    return app;
  }

  // Gives the first window on the application's list, or null when it has none, which is how the
  // tests recognise a closed or never opened window.
  static GtkWindow* windowOf(PrellixApplication* app) {
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
    return windows ? GTK_WINDOW(windows->data) : nullptr;
  }

  static host::HostView* viewOf(GtkWindow* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return child ? host::HostView::from(child) : nullptr;
  }

  std::vector<PrellixApplication*> apps_;
};

TEST_F(RunnerTest, OpensTheTitledWindowAndStartsTheLibraryWithTheArguments) {
  int status;
  PrellixApplication* app = start({"a", "b"}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(g_application_get_flags(G_APPLICATION(app)), G_APPLICATION_NON_UNIQUE);
  EXPECT_STREQ(g_application_get_application_id(G_APPLICATION(app)), PRELLIX_APP_ID);
  EXPECT_TRUE(g_str_has_suffix(PRELLIX_APP_ID, ".sftp_prellix"));

  GtkWindow* window = windowOf(app);
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "SFTP Prellix");
  // Xvfb has no window manager, which is not GNOME Shell: plain title.
  EXPECT_EQ(gtk_window_get_titlebar(window), nullptr);
  // This is the size the window is created with; the height becomes 800 later, when the library's
  // entry point has run.
  int width, height;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);

  host::HostView* view = viewOf(window);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->project().entrypointArguments(), (std::vector<std::string>{"a", "b"}));
  // The comparison includes the order, so it fixes the order of registration as well as the set of
  // names.
  EXPECT_EQ(view->registry().names(),
            (std::vector<std::string>{"screen_info", "pdf_viewer", "link_opener", "window_manager"}));

  // The library's entry point prepares the window and starts the root.
  pumpUntil([&] {
    // The shell and the new size appear at different turns of the main loop, so both are awaited
    // together.
    gtk_window_get_size(window, &width, &height);
    return startedShell() && width == 1280 && height == 800;
  });
  ASSERT_NE(startedShell(), nullptr);
  EXPECT_EQ(AppHost::get(), view);
  EXPECT_STREQ(gtk_widget_get_name(startedShell()->root()->gobj()), "sftp-prellix-app");
  int x, y;
  gtk_window_get_position(window, &x, &y);
  // Centring gives x = 320 and y = 140.
  EXPECT_EQ(x, (1920 - 1280) / 2);
  EXPECT_EQ(y, (1080 - 800) / 2);
  pumpUntil([&] { return gtk_window_has_toplevel_focus(window); });

  // It never becomes smaller than the minimum.
  gtk_window_resize(window, 500, 400);
  // The request for 500 by 400 must end at 900 by 600, the minimum in both directions.
  pumpUntil([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 900 && height == 600;
  });

  // Pictures of both themes, for the eye; the main area's background checked here.
  gtk_window_resize(window, 1280, 800);
  for (auto [mode, file] :
       {std::pair{ThemeMode::light, "theme_light.png"}, std::pair{ThemeMode::dark, "theme_dark.png"}}) {
    // The change of theme fades in, so the background colour is read from the new theme first and
    // then awaited on the screen.
    startedShell()->theme().setThemeMode(mode);
    const Color background = startedShell()->theme().colors().background();
    pumpUntil([&] {
      gtk_window_get_size(window, &width, &height);
      // Three conditions must hold together: the fade is over, the window is back from 900 to 1280
      // wide, and a pixel of the main area has the theme's colour. Without them the picture could
      // show a half-finished state.
      return !startedShell()->crossFade() && width == 1280 &&
             test::pixelAt(GTK_WIDGET(window), 700, 400) == background;
    });
    test::saveSnapshot(GTK_WIDGET(window), test::artifactPath(file));
  }

  gtk_widget_destroy(GTK_WIDGET(window));
  drainMainContext();
  // Destroying the window has to clear the shell and the host as well, since both are reached
  // through global functions and would otherwise point to a dead view.
  EXPECT_EQ(startedShell(), nullptr);
  EXPECT_EQ(AppHost::get(), nullptr);
}

TEST_F(RunnerTest, NoArgumentsGiveTheEntryPointAnEmptyList) {
  int status;
  PrellixApplication* app = start({}, status);
  EXPECT_EQ(status, 0);
  ASSERT_NE(windowOf(app), nullptr);
  EXPECT_TRUE(viewOf(windowOf(app))->project().entrypointArguments().empty());
}

TEST_F(RunnerTest, FailedRegistrationIsLoggedAndEndsWithStatusOneAndNoWindow) {
  int status;
  // The first application stays registered for the rest of the test; the second one can only
  // collide with it while it does.
  start({}, status);
  ASSERT_EQ(status, 0);

  // A second object with the same identifier on this process's bus
  // connection cannot export its object path: registration fails.
  std::vector<std::string> warnings;
  // A null domain catches messages logged without a domain. The handler collects them in warnings,
  // a local, and is removed right after the call so that it cannot write there later.
  const guint handler = g_log_set_handler(
      nullptr, G_LOG_LEVEL_WARNING,
      [](const char*, GLogLevelFlags, const char* message, gpointer sink) {
        static_cast<std::vector<std::string>*>(sink)->push_back(message);
      },
      &warnings);
  PrellixApplication* second = start({"x"}, status);
  g_log_remove_handler(nullptr, handler);

  EXPECT_EQ(status, 1);
  EXPECT_EQ(windowOf(second), nullptr);
  // Exactly one warning is expected, and the last check below asks for a reason after the prefix.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(g_str_has_prefix(warnings[0].c_str(), "Failed to register: ")) << warnings[0];
  EXPECT_GT(warnings[0].size(), std::string("Failed to register: ").size());
}

TEST_F(RunnerTest, RunEndsWithStatusZeroWhenTheWindowIsClosed) {
  PrellixApplication* app = prellix_application_new();
  apps_.push_back(app);
  // Close the window once the application has started inside it.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        GList* windows = gtk_application_get_windows(GTK_APPLICATION(data));
        // The timer tries again every 20 milliseconds until both the window and the shell exist;
        // closing earlier would not test a started application.
        if (!windows || !startedShell()) return G_SOURCE_CONTINUE;
        gtk_window_close(GTK_WINDOW(windows->data));
        return G_SOURCE_REMOVE;
      },
      app);
  char program[] = "sftp_prellix";
  char* argv[] = {program, nullptr};
  // Blocks until the application has no windows left, so the timer above is what lets it return.
  EXPECT_EQ(g_application_run(G_APPLICATION(app), 1, argv), 0);
  // Removes the timer if the run ended before it had done its work, as it holds a pointer to app;
  // otherwise this finds nothing.
  g_source_remove_by_user_data(app);
  EXPECT_EQ(windowOf(app), nullptr);
}

}  // namespace
}  // namespace prellix
