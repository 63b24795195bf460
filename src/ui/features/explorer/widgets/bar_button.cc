/*
 * Dresses buttons that the caller has already created, adding icon, style classes and widget name,
 * but connects no click handler.
 */
#include "features/explorer/widgets/bar_button.h"

#include "features/common/widgets/modal_dialog.h"

namespace prellix {

void makeBarButton(Gtk::Button& button, const char* iconName, const char* tooltip, const char* name) {
  // A managed image belongs to the button and is destroyed with it.
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(16);
  button.set_image(*image);
  button.set_name(name);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_focus_on_click(false);
  button.set_valign(Gtk::ALIGN_CENTER);
  button.get_style_context()->add_class("bar-button");
  setTooltipAndName(button, tooltip);
}

// The label stays the caller's object, so its text can be changed later. The button must have no
// child yet, because it can hold only one.
void makeFillButton(Gtk::Button& button, Gtk::Label& label, const char* iconName, const char* styleClass,
                    const char* name) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(14);
  box->pack_start(*image, false, false);
  box->pack_start(label, false, false);
  button.add(*box);
  button.set_name(name);
  button.set_focus_on_click(false);
  button.set_valign(Gtk::ALIGN_CENTER);
  button.get_style_context()->add_class("fill-button");
  button.get_style_context()->add_class(styleClass);
  // Shows the contents but not the button, whose visibility is left to the caller.
  box->show_all();
}

}  // namespace prellix
