#pragma once

#include <gtkmm.h>

namespace prellix {

// Makes a modal dialog complete with `response` when the user presses a mouse
// button outside it, over its parent window, like a tap on a dimmed backdrop.
// While a modal dialog holds the grab, presses on other windows of the
// application are delivered to the dialog, with the other window as their
// event window.
void closeOnClickOutside(Gtk::Dialog& dialog, int response = Gtk::RESPONSE_CANCEL);

// Gives a widget the accessible name that assistive technology and our
// end-to-end tests find it by. Icon buttons use their tooltip.
void setAccessibleName(Gtk::Widget& widget, const Glib::ustring& name);
// Sets the tooltip of an icon button and, with it, its accessible name.
void setTooltipAndName(Gtk::Widget& widget, const Glib::ustring& tooltip);

}  // namespace prellix
