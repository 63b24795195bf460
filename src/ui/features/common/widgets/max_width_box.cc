/*
 * Clamps the width a box requests and leaves the rest of the layout to Gtk::Box.
 */
#include "features/common/widgets/max_width_box.h"

#include <algorithm>

namespace prellix {

MaxWidthBox::MaxWidthBox(int maxWidth, Gtk::Orientation orientation, int spacing)
    : Gtk::Box(orientation, spacing), maxWidth_(maxWidth) {}

void MaxWidthBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  // With maxWidth_ 420, a request of 300 and 900 becomes 300 and 420.
  minimum = std::min(minimum, maxWidth_);
  natural = std::min(natural, maxWidth_);
}

}  // namespace prellix
