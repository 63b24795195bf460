#pragma once

#include <gtkmm.h>

namespace prellix {

// The 4-pixel divider between the sidebar and the main area. A horizontal
// drag reports each step's movement, so that the owner can add it to the
// sidebar's width and clamp it at every step.
class SidebarHandle : public Gtk::EventBox {
 public:
  static constexpr int kWidth = 4;

  SidebarHandle();

  sigc::signal<void(double)>& signalDragged() { return dragged_; }

 private:
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  double lastOffset_ = 0;
  sigc::signal<void(double)> dragged_;
};

}  // namespace prellix
