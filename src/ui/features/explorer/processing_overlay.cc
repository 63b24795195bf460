/*
 * Covers the window with an event box whose handlers return true, which stops pointer events from
 * travelling on. render sets the message, the spinner and the visibility together; keys are not
 * handled here but blocked by ExplorerLayout.
 */
#include "features/explorer/processing_overlay.h"

namespace prellix {

ProcessingOverlay::ProcessingOverlay() {
  set_name("processing-overlay");
  get_style_context()->add_class("processing-barrier");
  set_visible_window(true);
  // Puts the event window above the box and its label, so the handlers here get the events first.
  set_above_child(true);
  set_halign(Gtk::ALIGN_FILL);
  set_valign(Gtk::ALIGN_FILL);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK |
             Gdk::POINTER_MOTION_MASK | Gdk::TOUCH_MASK);
  // Every pointer event ends here.
  signal_button_press_event().connect([](GdkEventButton*) { return true; });
  signal_button_release_event().connect([](GdkEventButton*) { return true; });
  signal_scroll_event().connect([](GdkEventScroll*) { return true; });
  signal_motion_notify_event().connect([](GdkEventMotion*) { return true; });

  box_.set_name("processing-box");
  box_.get_style_context()->add_class("processing-box");
  box_.set_halign(Gtk::ALIGN_CENTER);
  box_.set_valign(Gtk::ALIGN_CENTER);
  spinner_.set_size_request(36, 36);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  message_.set_name("processing-message");
  message_.set_line_wrap(true);
  message_.set_max_width_chars(40);
  message_.set_justify(Gtk::JUSTIFY_CENTER);
  message_.set_no_show_all(true);
  box_.pack_start(spinner_, false, false);
  box_.pack_start(message_, false, false);
  add(box_);
  box_.show_all();
  // A show_all on a parent must not raise the barrier; render does that.
  set_no_show_all(true);
}

// Without a message the old text stays in the label but is hidden, and messageText then returns an
// empty string.
void ProcessingOverlay::render(bool processing, const std::optional<std::string>& message) {
  if (message) message_.set_text(*message);
  message_.set_visible(message.has_value());
  if (processing) {
    spinner_.start();
    show();
  } else {
    // Stopped so that it doesn't keep animating while hidden.
    spinner_.stop();
    hide();
  }
}

}  // namespace prellix
