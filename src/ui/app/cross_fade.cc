/*
 * Draws a widget into an offscreen image and shows it above the live content with falling opacity.
 * start() takes the picture and adds it to the overlay, frame ticks redraw it, and finish()
 * schedules its removal.
 */
#include "app/cross_fade.h"

#include <algorithm>

namespace prellix {

CrossFade* CrossFade::start(Gtk::Overlay& overlay, Gtk::Widget& from, int durationMs) {
  const int width = from.get_allocated_width();
  const int height = from.get_allocated_height();
  // GTK reports a size of 1 before a widget has been given its space, so that counts as nothing to
  // picture.
  if (!from.get_realized() || !from.get_mapped() || width <= 1 || height <= 1) return nullptr;

  const int scale = from.get_scale_factor();
  // At scale 2 an 800x600 widget gets a 1600x1200 image; the device scale below keeps drawing in
  // widget units.
  auto picture = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width * scale, height * scale);
  cairo_surface_set_device_scale(picture->cobj(), scale, scale);
  {
    auto cr = Cairo::Context::create(picture);
    gtk_widget_draw(from.gobj(), cr->cobj());
  }
  // Managed: the overlay owns it, and removing it from the overlay ends it.
  auto* fade = Gtk::make_managed<CrossFade>(Passkey{}, overlay, picture, durationMs);
  overlay.add_overlay(*fade);
  overlay.set_overlay_pass_through(*fade, true);
  fade->show();
  return fade;
}

CrossFade::CrossFade(Passkey, Gtk::Overlay& overlay, Cairo::RefPtr<Cairo::ImageSurface> picture,
                     int durationMs)
    : overlay_(overlay),
      picture_(std::move(picture)),
      startUs_(g_get_monotonic_time()),
      durationMs_(durationMs) {
  get_style_context()->add_class("cross-fade");
  set_can_focus(false);
  add_tick_callback(sigc::mem_fun(*this, &CrossFade::onTick));
}

CrossFade::~CrossFade() {
  // The pending idle call captures this and must not run once the object is gone.
  removal_.disconnect();
}

double CrossFade::opacityNow() const {
  if (done_) return 0;
  const double elapsed = double(g_get_monotonic_time() - startUs_) / 1000.0;
  // With a duration of 200 ms, 50 ms in gives 0.75; the clamp holds late frames at 0.
  return std::clamp(1.0 - elapsed / durationMs_, 0.0, 1.0);
}

bool CrossFade::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->set_source(picture_, 0, 0);
  cr->paint_with_alpha(opacityNow());
  return true;
}

bool CrossFade::onTick(const Glib::RefPtr<Gdk::FrameClock>&) {
  if (opacityNow() > 0) {
    queue_draw();
    return true;
  }
  finish();
  return false;
}

void CrossFade::finish() {
  // Repeated calls schedule a single removal.
  if (done_) return;
  done_ = true;
  // Removed on the next turn: not from inside our own tick or draw.
  removal_ = Glib::signal_idle().connect([this] {
    static_cast<Gtk::Container&>(overlay_).remove(*this);
    return false;
  });
}

}  // namespace prellix
