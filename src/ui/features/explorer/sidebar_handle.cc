/*
 * Turns a drag on the divider into horizontal increments for the listeners of signalDragged, with
 * a resize cursor from realization on, when the widget's window exists.
 */
#include "features/explorer/sidebar_handle.h"

#include "features/common/widgets/modal_dialog.h"

namespace prellix {

SidebarHandle::SidebarHandle() {
  set_name("sidebar-handle");
  get_style_context()->add_class("sidebar-handle");
  set_size_request(kWidth, -1);
  set_visible_window(true);
  setTooltipAndName(*this, "Resize sidebar");
  signal_realize().connect([this] {
    if (auto window = get_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "col-resize"));
  });
  drag_ = Gtk::GestureDrag::create(*this);
  drag_->set_button(GDK_BUTTON_PRIMARY);
  drag_->signal_drag_begin().connect([this](double, double) { lastOffset_ = 0; });
  drag_->signal_drag_update().connect([this](double offsetX, double) {
    // GTK reports offsets from the drag's start: 5, 8, 6 are emitted as 5, 3, -2.
    const double step = offsetX - lastOffset_;
    lastOffset_ = offsetX;
    if (step != 0) dragged_.emit(step);
  });
}

}  // namespace prellix
