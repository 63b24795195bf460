#pragma once

#include <gdkmm/rgba.h>

#include <algorithm>
#include <cmath>

#include "theme/color.h"

namespace prellix::test {

// The contrast ratio (1 to 21, as accessibility guidelines define it) of a
// colour laid over an opaque background.
inline double contrast(const Gdk::RGBA& over, Color background) {
  auto channel = [](double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  auto luminance = [&](double r, double g, double b) {
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const double a = over.get_alpha();
  const double r = over.get_red() * a + background.redF() * (1 - a);
  const double g = over.get_green() * a + background.greenF() * (1 - a);
  const double b = over.get_blue() * a + background.blueF() * (1 - a);
  const double front = luminance(r, g, b);
  const double back = luminance(background.redF(), background.greenF(), background.blueF());
  return (std::max(front, back) + 0.05) / (std::min(front, back) + 0.05);
}

}  // namespace prellix::test
