/*
 * Helpers for dialogs and icon buttons: one turns a press outside a dialog into a response, the
 * others set tooltips and accessible names.
 */
#include "features/common/widgets/modal_dialog.h"

namespace prellix {

void closeOnClickOutside(Gtk::Dialog& dialog, int response) {
  dialog.add_events(Gdk::BUTTON_PRESS_MASK);
  dialog.signal_button_press_event().connect(
      [&dialog, response](GdkEventButton* event) {
        GdkWindow* own = dialog.get_window() ? dialog.get_window()->gobj() : nullptr;
        // Before the dialog is realized it has no window to compare with, so the press is passed
        // on.
        if (!own || !event->window) return false;
        // Widgets inside the dialog can have windows of their own, hence the comparison of
        // top-level windows.
        if (gdk_window_get_toplevel(event->window) == own) return false;
        dialog.response(response);
        return true;
      },
      false);
}

void setAccessibleName(Gtk::Widget& widget, const Glib::ustring& name) {
  if (auto accessible = widget.get_accessible()) accessible->set_name(name);
}

void setTooltipAndName(Gtk::Widget& widget, const Glib::ustring& tooltip) {
  widget.set_tooltip_text(tooltip);
  setAccessibleName(widget, tooltip);
}

}  // namespace prellix
