/*
 * Lets tests look at what a widget's window shows, as a whole PNG or as a single pixel, through
 * one shared grab that yields null while the widget has no window.
 */
#include "gui/window_snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace prellix::test {

namespace {

GdkPixbuf* grab(GtkWidget* widget, int x, int y, int width, int height) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return nullptr;
  return gdk_pixbuf_get_from_window(window, x, y, width, height);
}

}  // namespace

bool saveSnapshot(GtkWidget* widget, const std::string& path) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) {
    ADD_FAILURE() << "no window to snapshot";
    return false;
  }
  g_autoptr(GdkPixbuf) picture =
      grab(widget, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  g_autoptr(GError) error = nullptr;
  // A null picture skips the save and leaves error unset, hence the second text.
  if (!picture || !gdk_pixbuf_save(picture, path.c_str(), "png", &error, nullptr)) {
    ADD_FAILURE() << "cannot write " << path << ": " << (error ? error->message : "nothing on screen");
    return false;
  }
  return true;
}

Color pixelAt(GtkWidget* widget, int x, int y) {
  g_autoptr(GdkPixbuf) picture = grab(widget, x, y, 1, 1);
  // Alpha 0 cannot equal an opaque colour, so a caller polling for one keeps waiting.
  if (!picture) return Color{0};
  const guchar* p = gdk_pixbuf_read_pixels(picture);
  return Color{0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]};
}

std::string artifactPath(const std::string& name) {
  const char* dir = std::getenv("PRELLIX_ARTIFACT_DIR");
  // An empty variable counts as unset, or the path would start at the root.
  return std::string(dir && *dir ? dir : ".") + "/" + name;
}

}  // namespace prellix::test
