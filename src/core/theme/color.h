#pragma once

#include <cstdint>
#include <string>

namespace prellix {

// A colour as the palette writes it: 32-bit ARGB, 0xAARRGGBB.
struct Color {
  uint32_t argb = 0;

  constexpr uint8_t alpha() const { return uint8_t(argb >> 24); }
  constexpr uint8_t red() const { return uint8_t(argb >> 16); }
  constexpr uint8_t green() const { return uint8_t(argb >> 8); }
  constexpr uint8_t blue() const { return uint8_t(argb); }

  // Each channel between 0 and 1, for cairo.
  constexpr double alphaF() const { return alpha() / 255.0; }
  constexpr double redF() const { return red() / 255.0; }
  constexpr double greenF() const { return green() / 255.0; }
  constexpr double blueF() const { return blue() / 255.0; }

  // The colour moved towards other by t (0 keeps it, 1 gives other), channel by channel.
  Color mix(Color other, double t) const;
  // The same colour with another alpha.
  Color withAlpha(uint8_t alpha) const;

  // CSS text, e.g. "rgba(124,58,237,1)"; alpha rounded to three decimals.
  std::string css() const;

  friend constexpr bool operator==(Color, Color) = default;
};

}  // namespace prellix
