/*
 * Paints one tree row from the look handed over beforehand through setLook: first the hover tint,
 * then the arrow and the icon, and last the label, which the base class draws in what is left of
 * the cell. The look stays in place until it is replaced, so it has to be set again before each
 * row. Positions come from arrowStart and textStart, so the indentation depends on depth alone.
 */
#include "features/explorer/widgets/tree_row_renderer.h"

#include <cmath>
#include <map>
#include <utility>

#include "app/app_theme.h"

namespace prellix {

namespace {

Gdk::RGBA rgba(Color color) {
  Gdk::RGBA out;
  out.set_rgba(color.redF(), color.greenF(), color.blueF(), color.alphaF());
  return out;
}

// Symbolic icons recoloured once per colour; a redraw of a long tree asks
// for the same few over and over.
Glib::RefPtr<Gdk::Pixbuf> icon(const char* name, Color color) {
  // A failed lookup or load is stored as a null pixbuf, so a missing icon is searched for once per
  // colour and the caller has to test the result.
  static std::map<std::pair<std::string, std::uint32_t>, Glib::RefPtr<Gdk::Pixbuf>> cache;
  auto key = std::make_pair(std::string(name), color.argb);
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;
  auto info = Gtk::IconTheme::get_default()->lookup_icon(name, TreeRowRenderer::kIconSize,
                                                         Gtk::ICON_LOOKUP_FORCE_SIZE);
  if (info) {
    bool symbolic = false;
    try {
      pixbuf = info.load_symbolic(rgba(color), rgba(color), rgba(color), rgba(color), symbolic);
    } catch (const Glib::Error&) {
    }
  }
  cache.emplace(std::move(key), pixbuf);
  return pixbuf;
}

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Color color, double alpha = 1.0) {
  cr->set_source_rgba(color.redF(), color.greenF(), color.blueF(), color.alphaF() * alpha);
}

}  // namespace

TreeRowRenderer::TreeRowRenderer() : Glib::ObjectBase(typeid(TreeRowRenderer)), Gtk::CellRendererText() {
  property_ellipsize() = Pango::ELLIPSIZE_END;
  property_single_paragraph_mode() = true;
  // The width stays free; the same height for each row is what lets a tree view run in fixed
  // height mode.
  set_fixed_size(-1, kRowHeight);
}

void TreeRowRenderer::render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget,
                                   const Gdk::Rectangle& background_area, const Gdk::Rectangle& cell_area,
                                   Gtk::CellRendererState flags) {
  const AppColors colors = appColors();
  if (look_.hover > 0) {
    cr->save();
    setSource(cr, colors.hover(), look_.hover);
    cr->rectangle(background_area.get_x(), background_area.get_y(), background_area.get_width(),
                  background_area.get_height());
    cr->fill();
    cr->restore();
  }

  const double midY = cell_area.get_y() + cell_area.get_height() / 2.0;
  const double arrowX = cell_area.get_x() + arrowStart(look_.depth) + kArrowSize / 2.0;

  // A chevron pointing right, turned a quarter turn clockwise when expanded.
  cr->save();
  // Moving the origin to the arrow's centre before rotating makes it turn in place. At arrowTurn 1
  // the tip at (2, 0) lands on (0, 2), pointing down.
  cr->translate(arrowX, midY);
  cr->rotate(look_.arrowTurn * M_PI / 2);
  setSource(cr, colors.textMuted());
  cr->set_line_width(1.6);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  cr->move_to(-2, -4);
  cr->line_to(2, 0);
  cr->line_to(-2, 4);
  cr->stroke();
  cr->restore();

  const char* iconName = look_.isServer   ? "computer-symbolic"
                         : look_.expanded ? "folder-open-symbolic"
                                          : "folder-symbolic";
  const Color iconColor = look_.isServer ? AppColors::accent : colors.folderIcon();
  if (auto pixbuf = icon(iconName, iconColor)) {
    // Has to agree with textStart: at depth 1 the arrow starts at 22, the icon at 40 and the label
    // at 62.
    const int x = cell_area.get_x() + arrowStart(look_.depth) + kArrowSize + 2;
    const int y = int(std::lround(midY - pixbuf->get_height() / 2.0));
    cr->save();
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf, x, y);
    cr->paint();
    cr->restore();
  }

  const int textX = cell_area.get_x() + textStart(look_.depth);
  // A deep row in a narrow cell can start past the right edge; zero keeps the width from going
  // negative.
  const int textWidth = std::max(0, cell_area.get_x() + cell_area.get_width() - textX);
  const Gdk::Rectangle textArea(textX, cell_area.get_y(), textWidth, cell_area.get_height());
  Gtk::CellRendererText::render_vfunc(cr, widget, background_area, textArea, flags);
}

}  // namespace prellix
