#include "features/explorer/widgets/tab_title.h"

#include <algorithm>

namespace prellix {

namespace {

// Between the last dot of a cut place and the folder: about what the font
// leaves after a full stop.
constexpr int kEllipsisGap = 1;

void setUpPart(Gtk::Label& label, const char* name, Pango::EllipsizeMode ellipsize) {
  label.set_name(name);
  label.get_style_context()->add_class("tab-label");
  label.set_ellipsize(ellipsize);
  label.set_single_line_mode(true);
  label.set_xalign(0);
}

}  // namespace

TabTitle::TabTitle() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_name("tab-title");
  setUpPart(place_, "tab-place", Pango::ELLIPSIZE_END);
  setUpPart(folder_, "tab-folder", Pango::ELLIPSIZE_MIDDLE);
  pack_start(place_, false, false);
  pack_start(folder_, false, false);
  show_all_children();
}

void TabTitle::setText(const std::string& place, const std::string& folder) {
  place_.set_text(place);
  folder_.set_text(folder);
}

std::string TabTitle::text() const {
  return place_.get_text() + folder_.get_text();
}

void TabTitle::on_size_allocate(Gtk::Allocation& allocation) {
  // The box lays out its own node first; then the parts are placed again by
  // this rule instead of the box's, which shares a shortage among them: the
  // folder takes what it needs first and the place gets what is left.
  Gtk::Box::on_size_allocate(allocation);
  int placeMin = 0, placeNatural = 0, folderMin = 0, folderNatural = 0;
  place_.get_preferred_width(placeMin, placeNatural);
  folder_.get_preferred_width(folderMin, folderNatural);
  const int width = allocation.get_width();
  const int folderWidth = std::max(folderMin, std::min(folderNatural, width - placeMin));
  const int placeWidth = std::clamp(width - folderWidth, 0, placeNatural);
  Gtk::Allocation place(allocation.get_x(), allocation.get_y(), placeWidth, allocation.get_height());
  place_.size_allocate(place);
  // Pango pads a cut line to the whole width it was given, which would leave
  // a gap after the ellipsis: the folder follows what is drawn instead.
  int folderX = allocation.get_x() + placeWidth;
  if (auto layout = place_.get_layout(); layout->is_ellipsized()) {
    Pango::Rectangle ink, logical;
    layout->get_pixel_extents(ink, logical);
    int x = 0, y = 0;
    place_.get_layout_offsets(x, y);
    folderX = std::min(folderX, x + ink.get_x() + ink.get_width() + kEllipsisGap);
  }
  Gtk::Allocation folder(folderX, allocation.get_y(), folderWidth, allocation.get_height());
  folder_.size_allocate(folder);
}

}  // namespace prellix
