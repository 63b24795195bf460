/*
 * Turns a press and drag on a thin strip into a start signal followed by upward distances. The
 * press stores the pointer's height on the screen, and motion and release subtract the current
 * height from it. pressed_ ties the three handlers together, so movement that did not begin with a
 * press here is ignored.
 */
#include "features/transfer/transfer_panel_handle.h"

#include "features/common/widgets/modal_dialog.h"

namespace prellix {

TransferPanelHandle::TransferPanelHandle() {
  set_name("transfers-resize");
  get_style_context()->add_class("transfers-resize");
  set_size_request(-1, kHeight);
  set_valign(Gtk::ALIGN_START);
  // A window of its own for the cursor; it draws nothing, so the panel's top
  // line and header show through.
  set_visible_window(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
  setTooltipAndName(*this, "Resize transfers");
  signal_realize().connect([this] {
    // The cursor belongs to the GDK window, which exists only once the widget is realized.
    if (auto window = get_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "row-resize"));
  });
  signal_button_press_event().connect([this](GdkEventButton* event) {
    // GTK reports a double click as an extra event of another type, which would otherwise emit the
    // start twice.
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return false;
    pressed_ = true;
    pressY_ = event->y_root;
    started_.emit();
    return true;
  });
  signal_motion_notify_event().connect([this](GdkEventMotion* event) {
    if (!pressed_) return false;
    // Screen y grows downwards: a press at 500 and a pointer now at 480 give 20, a drag upwards.
    dragged_.emit(pressY_ - event->y_root);
    return true;
  });
  signal_button_release_event().connect([this](GdkEventButton* event) {
    if (event->button != GDK_BUTTON_PRIMARY || !pressed_) return false;
    pressed_ = false;
    dragged_.emit(pressY_ - event->y_root);
    return true;
  });
}

}  // namespace prellix
