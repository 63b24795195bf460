/*
 * Turns GDK crossing events into one hovered flag: both handlers go through set(), which drops
 * repeats, then updates the style class and tells the callback.
 */
#include "features/common/widgets/hover_tracker.h"

namespace prellix {

HoverTracker::HoverTracker(Gtk::Widget& widget, std::function<void(bool hovered)> changed)
    : widget_(widget), changed_(std::move(changed)) {
  widget.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  enter_ = widget.signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    set(true);
    return false;
  });
  leave_ = widget.signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
    // Crossing into a child of the widget is not leaving it.
    if (event->detail != GDK_NOTIFY_INFERIOR) set(false);
    return false;
  });
}

HoverTracker::~HoverTracker() {
  // The handlers capture this, so they are cut here in case the widget outlives the tracker.
  enter_.disconnect();
  leave_.disconnect();
}

void HoverTracker::set(bool hovered) {
  if (hovered == hovered_) return;
  hovered_ = hovered;
  if (hovered) {
    widget_.get_style_context()->add_class("hovered");
  } else {
    widget_.get_style_context()->remove_class("hovered");
  }
  // hovered_ is already updated, so hovered() read from the callback gives the new value.
  if (changed_) changed_(hovered);
}

}  // namespace prellix
