#pragma once

#include <gtkmm.h>

namespace prellix {

// An icon button of a panel bar: a 16 px symbolic icon, no frame, its tooltip
// also its accessible name and its widget name.
void makeBarButton(Gtk::Button& button, const char* iconName, const char* tooltip, const char* name);
// A small filled button with an icon and a label (its colour comes from
// `styleClass`).
void makeFillButton(Gtk::Button& button, Gtk::Label& label, const char* iconName, const char* styleClass,
                    const char* name);

}  // namespace prellix
