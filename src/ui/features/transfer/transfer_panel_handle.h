#pragma once

#include <gtkmm.h>

namespace prellix {

// The grip along the transfer panel's top edge: a vertical drag with the
// primary button reports, at each movement, how far the pointer has gone up
// since the press. The distance is taken on the screen, not in the handle,
// which moves with the edge it resizes.
class TransferPanelHandle : public Gtk::EventBox {
 public:
  static constexpr int kHeight = 6;

  TransferPanelHandle();

  // Emitted at the press, before any movement.
  sigc::signal<void()>& signalStarted() { return started_; }
  // Emitted with the distance upwards from the press (negative downwards).
  sigc::signal<void(double)>& signalDragged() { return dragged_; }

 private:
  bool pressed_ = false;
  double pressY_ = 0;
  sigc::signal<void()> started_;
  sigc::signal<void(double)> dragged_;
};

}  // namespace prellix
