/*
 * Draws the label that follows the pointer during a drag and gives it to GTK as the drag icon. The
 * text is measured first, because its size fixes the chip and the chip fixes the image. Shadow,
 * fill and text are then painted in that order, each over the last.
 */
#include "features/explorer/widgets/entry_drag.h"

#include <algorithm>
#include <cmath>

#include "models/display_text.h"
#include "theme/app_colors.h"

namespace prellix {

namespace {

constexpr double kRadius = 6;
constexpr int kShadow = 6;
constexpr int kPadX = 12;
constexpr int kPadY = 6;

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  // Starts afresh, so no line joins an earlier point to the first arc; each later arc is joined to
  // the one before by a straight edge.
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, Color color, double alphaScale = 1) {
  cr->set_source_rgba(color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0,
                      color.alpha() / 255.0 * alphaScale);
}

}  // namespace

void setDragChip(const Glib::RefPtr<Gdk::DragContext>& context, Gtk::Widget& source, const std::string& text,
                 int grabX, int grabY) {
  auto layout = source.create_pango_layout(displayText(text));
  Pango::FontDescription font = source.get_style_context()->get_font();
  font.set_absolute_size(13 * PANGO_SCALE);
  font.set_weight(Pango::WEIGHT_MEDIUM);
  layout->set_font_description(font);
  int textW = 0, textH = 0;
  layout->get_pixel_size(textW, textH);
  // Text 100 px wide gives a chip of 124; text of 500 is capped at 360, giving 384, and ends in an
  // ellipsis.
  const int chipW = std::min(textW, 360) + 2 * kPadX;
  const int chipH = textH + 2 * kPadY;
  layout->set_width((chipW - 2 * kPadX) * PANGO_SCALE);
  layout->set_ellipsize(Pango::ELLIPSIZE_END);

  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, chipW + 2 * kShadow, chipH + 2 * kShadow);
  auto cr = Cairo::Context::create(surface);
  // A soft shadow: a few widening translucent outlines under the chip.
  for (int spread = kShadow; spread > 0; --spread) {
    roundedRect(cr, kShadow - spread, kShadow - spread + 2, chipW + 2 * spread, chipH + 2 * spread,
                kRadius + spread);
    // The layers add up: 5% black at the outer rim, about 26% where all six overlap.
    cr->set_source_rgba(0, 0, 0, 0.05);
    cr->fill();
  }
  roundedRect(cr, kShadow, kShadow, chipW, chipH, kRadius);
  setColor(cr, AppColors::accent);
  cr->fill();
  setColor(cr, AppColors::onColor);
  cr->move_to(kShadow + kPadX, kShadow + kPadY);
  layout->show_in_cairo_context(cr);

  const int hotX = std::clamp(grabX, 0, chipW) + kShadow;
  const int hotY = std::clamp(grabY, 0, chipH) + kShadow;
  // GTK takes the hotspot from the negated device offset, which must follow the painting since it
  // would shift that too.
  surface->set_device_offset(-hotX, -hotY);
  gtk_drag_set_icon_surface(context->gobj(), surface->cobj());
}

}  // namespace prellix
