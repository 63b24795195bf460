/*
 * Arithmetic on packed ARGB colours, and their CSS text. Mixing treats the four 8-bit channels
 * separately, alpha included, and packs the results back together.
 */
#include "theme/color.h"

#include <cmath>

namespace prellix {

namespace {

uint32_t mixChannel(uint32_t from, uint32_t to, double t) {
  // Subtracting as doubles keeps a falling channel from wrapping in unsigned arithmetic: from 200
  // to 100 at 0.25 gives 175.
  return uint32_t(std::lround(from + (double(to) - double(from)) * t)) & 0xFF;
}

}  // namespace

Color Color::mix(Color other, double t) const {
  return Color{mixChannel(alpha(), other.alpha(), t) << 24 | mixChannel(red(), other.red(), t) << 16 |
               mixChannel(green(), other.green(), t) << 8 | mixChannel(blue(), other.blue(), t)};
}

Color Color::withAlpha(uint8_t newAlpha) const {
  return Color{(argb & 0x00FFFFFF) | uint32_t(newAlpha) << 24};
}

std::string Color::css() const {
  // Written by hand rather than with printf: the locale may use a decimal comma,
  // which CSS would not parse.
  const long thousandths = std::lround(alphaF() * 1000);
  std::string a = std::to_string(thousandths / 1000);
  if (long fraction = thousandths % 1000; fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores the zeros that to_string drops: alpha 10 is 39 thousandths, so "39" becomes "039"
    // and the text 0.039.
    digits.insert(0, 3 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    a += "." + digits;
  }
  return "rgba(" + std::to_string(red()) + "," + std::to_string(green()) + "," + std::to_string(blue()) +
         "," + a + ")";
}

}  // namespace prellix
