#pragma once

#include <gtkmm.h>

namespace prellix {

// What every small modal dialog of the window shares: named for tests and
// the style sheet, drawn as a dialog of ours, not resizable, centred over its
// parent, out of the task bar and gone with its parent; its body sits in the
// content area at exactly width logical pixels, with margin around it (top,
// sides, bottom).
struct DialogMargins {
  int top;
  int sides;
  int bottom;
};
void frameDialog(Gtk::Dialog& dialog, const char* name, Gtk::Box& body, int width, DialogMargins margins);

}  // namespace prellix
