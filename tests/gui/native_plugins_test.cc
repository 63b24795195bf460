/*
 * Runs the native plug-ins against real GTK widgets in a top-level window. The fixture builds a
 * window, an event box as the view and a registry over that view; each test then fetches a plug-in
 * by its type and uses it directly. Results that arrive later, such as a loaded PDF, are awaited
 * by pumping the main loop and looking up widgets by name. The widget names are thus a contract
 * between the viewer and these tests. Test files live in a temporary directory that the fixture
 * removes.
 */
#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

#include "gui/window_snapshot.h"
#include "host/plugin_registry.h"
#include "plugin_registration.h"
#include "support/main_loop.h"

namespace prellix {
namespace {

using test::pumpUntil;

// Searches depth first, the widget itself before its children, and gives the first match or null.
// Only the list is freed; the widgets in it are borrowed.
GtkWidget* findByName(GtkWidget* widget, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = findByName(GTK_WIDGET(c->data), name);
  return found;
}

// Runs the main loop for ms milliseconds.
void pause(int ms) {
  // The timer writes to this local through a pointer, so the function stays here until the flag is
  // set.
  bool waited = false;
  g_timeout_add(
      ms,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &waited);
  pumpUntil([&] { return waited; });
}

// A label that does not exist yet reads as empty text, which lets callers poll while the view is
// still building its widgets.
std::string labelText(GtkWidget* root, const char* name) {
  GtkWidget* label = findByName(root, name);
  return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

// The runner's native plug-ins, registered for a view in a window of its own.
class NativePluginsTest : public testing::Test {
 protected:
  NativePluginsTest() {
    gtk_container_add(GTK_CONTAINER(window_), view_);
    registerPlugins(registry_);
  }
  ~NativePluginsTest() override {
    // The widgets go first and the pending main loop work runs next, so the files are deleted only
    // after the views are gone.
    gtk_widget_destroy(window_);
    drainMainContext();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  template <class P>
  P& plugin() {
    // The cast is unchecked: it relies on the name P::kName being registered with an object of
    // type P.
    auto* p = static_cast<P*>(registry_.plugin(P::kName));
    EXPECT_NE(p, nullptr);
    return *p;
  }

  // Call it once per test: each call makes a new directory, and dir_ remembers only the last one
  // for removal.
  std::string tempPath(const char* name) {
    g_autofree char* dir = g_dir_make_tmp("prellix-pdf-XXXXXX", nullptr);
    dir_ = dir;
    return dir_ + "/" + name;
  }

  GtkWidget* window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view_ = gtk_event_box_new();
  // Built from view_, so it must stay declared after it.
  host::PluginRegistry registry_{view_};
  std::string dir_;
};

TEST_F(NativePluginsTest, ScreenInfoReportsTheDisplay) {
  // The exact numbers need a 1920 by 1080 display at scale 1.
  const auto display = plugin<host::ScreenInfo>().primaryDisplay();
  EXPECT_EQ(display.frame.width, 1920);
  EXPECT_EQ(display.frame.height, 1080);
  EXPECT_GT(display.visibleFrame.width, 0);
  EXPECT_EQ(display.scaleFactor, 1);
}

TEST_F(NativePluginsTest, LinkOpenerReportsAnAddressNothingCanOpen) {
  std::string error;
  EXPECT_FALSE(plugin<host::LinkOpener>().open("prellix-no-such-scheme://x", error));
  EXPECT_FALSE(error.empty());
}

TEST_F(NativePluginsTest, PdfViewerShowsPagesAndNavigates) {
  const std::string path = tempPath("two pages.pdf");
  {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 300, 400);
    cairo_t* cr = cairo_create(surface);
    // Each cairo_show_page ends a page, so two calls give the two pages that the label counts as
    // "1 / 2".
    cairo_show_page(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  GtkWidget* pdf = plugin<host::PdfViewer>().createView(path);
  gtk_widget_set_size_request(pdf, 600, 500);
  gtk_container_add(GTK_CONTAINER(view_), pdf);
  gtk_widget_show_all(window_);

  // The page label doubles as the sign that loading has finished; the buttons are not pressed
  // before that.
  pumpUntil([&] { return labelText(pdf, "pdf-page") == "1 / 2"; });
  EXPECT_NE(findByName(pdf, "pdf-document"), nullptr);
  pumpUntil([&] { return gtk_widget_get_mapped(findByName(pdf, "pdf-document")); });
  pause(300);  // let it paint, for the picture
  test::saveSnapshot(window_, test::artifactPath("pdf_viewer.png"));
  gtk_button_clicked(GTK_BUTTON(findByName(pdf, "pdf-next")));
  pumpUntil([&] { return labelText(pdf, "pdf-page") == "2 / 2"; });
  gtk_button_clicked(GTK_BUTTON(findByName(pdf, "pdf-previous")));
  pumpUntil([&] { return labelText(pdf, "pdf-page") == "1 / 2"; });
}

TEST_F(NativePluginsTest, PdfViewerReportsAFileItCannotOpenInsideItself) {
  const std::string path = tempPath("broken.pdf");
  g_file_set_contents(path.c_str(), "not a pdf", -1, nullptr);
  GtkWidget* pdf = plugin<host::PdfViewer>().createView(path);
  gtk_container_add(GTK_CONTAINER(view_), pdf);
  gtk_widget_show_all(window_);
  // The failure is shown as a label inside the view, and no document widget may exist beside it.
  pumpUntil([&] { return !labelText(pdf, "pdf-error").empty(); });
  EXPECT_EQ(findByName(pdf, "pdf-document"), nullptr);
}

TEST_F(NativePluginsTest, ClosingAPdfViewWhileItLoadsIsSafe) {
  const std::string path = tempPath("gone.pdf");
  {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 300, 400);
    cairo_surface_destroy(surface);
  }
  GtkWidget* pdf = plugin<host::PdfViewer>().createView(path);
  gtk_container_add(GTK_CONTAINER(view_), pdf);
  gtk_widget_destroy(pdf);
  // The load finishes on a worker; its result must find nothing to touch.
  pause(300);
}

}  // namespace
}  // namespace prellix
