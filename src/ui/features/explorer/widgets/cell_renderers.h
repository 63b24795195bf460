#pragma once

#include <gtk/gtk.h>

#include <string>

#include "theme/color.h"

// Cell renderers of the file lists, made once per column, and the per-row
// property setters the cell functions use.
namespace prellix::cells {

// A one-line text cell of `px` pixels (monospace when asked), ellipsized.
GtkCellRenderer* text(int px, bool monospace = false, float xalign = 0, int xpad = 0);
GtkCellRenderer* icon(int xpad);
GtkCellRenderer* check();

void setText(GtkCellRenderer* renderer, const std::string& text, Color color);
void setIcon(GtkCellRenderer* renderer, GdkPixbuf* pixbuf);
void setChecked(GtkCellRenderer* renderer, bool checked);

}  // namespace prellix::cells
