/*
 * Loads the logo at construction, in as many device pixels as the widget's scale factor asks for.
 */
#include "features/common/widgets/logo_image.h"

#include <glib.h>

#include "platform/app_host.h"

namespace prellix {

LogoImage::LogoImage(int size) {
  set_name("logo");
  set_size_request(size, size);
  const int scale = get_scale_factor();
  try {
    // Size 48 at scale 2 loads 96 x 96 pixels; the last argument keeps the aspect ratio within
    // that square.
    auto pixbuf = Gdk::Pixbuf::create_from_file(AppHost::assetPath("assets/logo_sftp_prellix.png"),
                                                size * scale, size * scale, true);
    if (scale > 1) {
      // Drawn at the device's pixel density, shown at the logical size.
      cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf->gobj(), scale, nullptr);
      gtk_image_set_from_surface(gobj(), surface);
      // The image holds its own reference, so this one is given up.
      cairo_surface_destroy(surface);
    } else {
      set(pixbuf);
    }
  } catch (const Glib::Error& error) {
    g_debug("logo not loaded: %s", error.what().c_str());
  }
}

}  // namespace prellix
