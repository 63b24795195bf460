// Writes the application's icon at one square size, scaled down from the
// logo, for the fixed sizes of the hicolor icon theme:
//   app_icon_maker <logo.png> <size> <output.png>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <logo.png> <size> <output.png>\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0) {
    std::fprintf(stderr, "not a size: %s\n", argv[2]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* logo = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!logo) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
    return 1;
  }
  // The hyperbolic filter keeps the thin strokes of the logo clean at 48 pixels.
  GdkPixbuf* icon = gdk_pixbuf_scale_simple(logo, size, size, GDK_INTERP_HYPER);
  const gboolean saved = gdk_pixbuf_save(icon, argv[3], "png", &error, nullptr);
  g_object_unref(icon);
  g_object_unref(logo);
  if (!saved) {
    std::fprintf(stderr, "%s: %s\n", argv[3], error->message);
    return 1;
  }
  return 0;
}
