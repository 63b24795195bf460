// Its own program: GDK reads the window manager's name once, early, so the
// fake "GNOME Shell" must be on the display before GTK starts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstring>

#include "prellix_application.h"
#include "support/main_loop.h"

// Last: Xlib's macros (None, Bool) collide with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Announces a window manager named name the way EWMH window managers do: a
// check window named after it, referenced from the root window.
class FakeWindowManager {
 public:
  explicit FakeWindowManager(const char* name) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    const Window root = DefaultRootWindow(display_);
    check_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom supportingCheck = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom wmName = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom supported = XInternAtom(display_, "_NET_SUPPORTED", False);
    for (Window w : {root, check_}) {
      XChangeProperty(display_, w, supportingCheck, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&check_), 1);
    }
    XChangeProperty(display_, check_, wmName, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name), int(std::strlen(name)));
    const Atom hints[] = {wmName, supportingCheck};
    XChangeProperty(display_, root, supported, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 2);
    XSync(display_, False);
  }
  ~FakeWindowManager() {
    if (!display_) return;
    const Window root = DefaultRootWindow(display_);
    XDeleteProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False));
    XDeleteProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False));
    XDestroyWindow(display_, check_);
    XCloseDisplay(display_);
  }
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;
  bool ok() const { return display_ != nullptr; }

 private:
  Display* display_;
  Window check_ = 0;
};

FakeWindowManager* gnomeShell = nullptr;

TEST(HeaderBarTest, UnderGnomeShellTheWindowGetsAHeaderBarWithTitleAndCloseButton) {
  ASSERT_TRUE(gnomeShell && gnomeShell->ok());
  PrellixApplication* app = prellix_application_new();
  char program[] = "sftp_prellix";
  char* argv[] = {program, nullptr};
  char** passed = argv;
  int status = -1;
  G_APPLICATION_GET_CLASS(app)->local_command_line(G_APPLICATION(app), &passed, &status);
  EXPECT_EQ(status, 0);

  GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
  ASSERT_NE(windows, nullptr);
  GtkWindow* window = GTK_WINDOW(windows->data);
  GtkWidget* bar = gtk_window_get_titlebar(window);
  ASSERT_TRUE(bar && GTK_IS_HEADER_BAR(bar));
  EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(bar)), "SFTP Prellix");
  EXPECT_TRUE(gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(bar)));
  EXPECT_TRUE(gtk_widget_get_visible(bar));

  // The library's window preparation keeps the header bar's title and buttons.
  int width = 0, height = 0;
  prellix::test::pumpUntil([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 1280 && height == 800;
  });
  EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(bar)), "SFTP Prellix");
  EXPECT_TRUE(gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(bar)));

  gtk_widget_destroy(GTK_WIDGET(window));
  g_signal_emit_by_name(app, "shutdown");
  prellix::drainMainContext();
  g_object_unref(app);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  FakeWindowManager shell("GNOME Shell");
  gnomeShell = &shell;
  gtk_init(&argc, &argv);
  std::setlocale(LC_ALL, "C.UTF-8");
  return RUN_ALL_TESTS();
}
