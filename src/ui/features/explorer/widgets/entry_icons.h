#pragma once

#include <gtkmm.h>

#include "features/explorer/files/file_name_tests.h"
#include "theme/color.h"

namespace prellix {

// The symbolic theme icon for each kind of entry.
const char* entryIconName(file_names::IconKind kind);
// That icon drawn in `color` at `size` pixels; made once per kind, colour and
// size, so drawing a row never loads an icon.
Glib::RefPtr<Gdk::Pixbuf> entryIcon(file_names::IconKind kind, Color color, int size = 16);
// The same icon with the theme's link emblem in its lower right corner, for
// a symbolic link.
Glib::RefPtr<Gdk::Pixbuf> linkedEntryIcon(file_names::IconKind kind, Color color, int size = 16);

}  // namespace prellix
