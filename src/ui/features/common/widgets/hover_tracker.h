#pragma once

#include <gtkmm.h>

#include <functional>

namespace prellix {

// Keeps the style class "hovered" on a widget while the pointer is over it
// (its children included), for rows and chips whose hover look fades in CSS,
// and tells whoever wants to know of each change.
class HoverTracker {
 public:
  explicit HoverTracker(Gtk::Widget& widget, std::function<void(bool hovered)> changed = {});
  ~HoverTracker();
  HoverTracker(const HoverTracker&) = delete;
  HoverTracker& operator=(const HoverTracker&) = delete;

  bool hovered() const { return hovered_; }

 private:
  void set(bool hovered);

  Gtk::Widget& widget_;
  std::function<void(bool)> changed_;
  bool hovered_ = false;
  sigc::connection enter_;
  sigc::connection leave_;
};

}  // namespace prellix
