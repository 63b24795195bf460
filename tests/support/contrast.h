#pragma once

#include <gdkmm/pixbuf.h>
#include <gdkmm/rgba.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <cmath>

#include "theme/color.h"

namespace prellix::test {

// How light an opaque colour is to the eye: 0 for black, 1 for white (the
// relative luminance of accessibility guidelines).
inline double luminance(double red, double green, double blue) {
  auto channel = [](double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(red) + 0.7152 * channel(green) + 0.0722 * channel(blue);
}
inline double luminance(Color color) {
  return luminance(color.redF(), color.greenF(), color.blueF());
}

// The contrast ratio (1 to 21, as accessibility guidelines define it) of a
// colour laid over an opaque background.
inline double contrast(const Gdk::RGBA& over, Color background) {
  const double a = over.get_alpha();
  const double front = luminance(over.get_red() * a + background.redF() * (1 - a),
                                 over.get_green() * a + background.greenF() * (1 - a),
                                 over.get_blue() * a + background.blueF() * (1 - a));
  const double back = luminance(background);
  return (std::max(front, back) + 0.05) / (std::min(front, back) + 0.05);
}

// The colour on screen at (x, y) of a shown widget (from its top-left corner).
inline Color pixelOf(Gtk::Widget& widget, int x, int y) {
  Gtk::Widget& toplevel = *widget.get_toplevel();
  int tx = 0, ty = 0;
  widget.translate_coordinates(toplevel, x, y, tx, ty);
  auto pixel = Gdk::Pixbuf::create(toplevel.get_window(), tx, ty, 1, 1);
  const guint8* p = pixel->get_pixels();
  return Color{0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]};
}

}  // namespace prellix::test
