/*
 * Gives a dialog its shared window settings and wraps the caller's body in a box of fixed width
 * inside the content area.
 */
#include "features/common/widgets/dialog_frame.h"

#include "features/common/widgets/max_width_box.h"

namespace prellix {

void frameDialog(Gtk::Dialog& dialog, const char* name, Gtk::Box& body, int width, DialogMargins margins) {
  dialog.set_name(name);
  dialog.get_style_context()->add_class("prellix-dialog");
  dialog.set_resizable(false);
  dialog.set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  dialog.set_skip_taskbar_hint(true);
  dialog.property_destroy_with_parent() = true;

  auto* area = dialog.get_content_area();
  area->set_border_width(0);
  auto* sized = Gtk::make_managed<MaxWidthBox>(width, Gtk::ORIENTATION_VERTICAL);
  // A size request is only a minimum, so the box type supplies the upper limit; -1 leaves the
  // height to the content.
  sized->set_size_request(width, -1);
  body.get_style_context()->add_class("dialog-body");
  body.set_margin_top(margins.top);
  body.set_margin_bottom(margins.bottom);
  body.set_margin_start(margins.sides);
  body.set_margin_end(margins.sides);
  sized->pack_start(body, true, true);
  area->pack_start(*sized, true, true);
}

}  // namespace prellix
