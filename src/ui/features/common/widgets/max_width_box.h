#pragma once

#include <gtkmm.h>

namespace prellix {

// A box that never asks for more than maxWidth logical pixels, so that a long
// text inside it (ellipsized or wrapped) cannot widen its parent.
class MaxWidthBox : public Gtk::Box {
 public:
  explicit MaxWidthBox(int maxWidth, Gtk::Orientation orientation = Gtk::ORIENTATION_HORIZONTAL,
                       int spacing = 0);

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  int maxWidth_;
};

}  // namespace prellix
