/*
 * Wraps GTK's C cell renderers: the look shared by a column is set once at creation, and the
 * setters change only what differs from row to row.
 */
#include "features/explorer/widgets/cell_renderers.h"

#include "models/display_text.h"

namespace prellix::cells {

// Returns a renderer with a floating reference, which the column it is packed into takes over.
GtkCellRenderer* text(int px, bool monospace, float xalign, int xpad) {
  GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
  PangoAttrList* attributes = pango_attr_list_new();
  // Pango counts in 1/1024 pixel, so 13 pixels become 13312.
  pango_attr_list_insert(attributes, pango_attr_size_new_absolute(px * PANGO_SCALE));
  if (monospace) pango_attr_list_insert(attributes, pango_attr_family_new("monospace"));
  g_object_set(renderer, "attributes", attributes, "ellipsize", PANGO_ELLIPSIZE_END, "single-paragraph-mode",
               TRUE, "xalign", xalign, "xpad", xpad, "ypad", 0, nullptr);
  // The renderer keeps its own reference to the list, so this one is released.
  pango_attr_list_unref(attributes);
  return renderer;
}

GtkCellRenderer* icon(int xpad) {
  GtkCellRenderer* renderer = gtk_cell_renderer_pixbuf_new();
  g_object_set(renderer, "xpad", xpad, "ypad", 0, "xalign", 0.5f, nullptr);
  return renderer;
}

GtkCellRenderer* check() {
  GtkCellRenderer* renderer = gtk_cell_renderer_toggle_new();
  g_object_set(renderer, "xpad", 6, "ypad", 0, nullptr);
  return renderer;
}

void setText(GtkCellRenderer* renderer, const std::string& text, Color color) {
  const GdkRGBA rgba{color.redF(), color.greenF(), color.blueF(), color.alphaF()};
  // The temporary string lives until the call ends, by which time the property holds its own copy.
  g_object_set(renderer, "text", displayText(text).c_str(), "foreground-rgba", &rgba, nullptr);
}

void setIcon(GtkCellRenderer* renderer, GdkPixbuf* pixbuf) {
  g_object_set(renderer, "pixbuf", pixbuf, nullptr);
}

void setChecked(GtkCellRenderer* renderer, bool checked) {
  g_object_set(renderer, "active", checked, nullptr);
}

}  // namespace prellix::cells
