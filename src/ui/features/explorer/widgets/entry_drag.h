#pragma once

#include <gtkmm.h>

#include <string>

namespace prellix {

// The drag target that carries our payload map between the two lists; it
// never leaves the application.
inline constexpr const char* kEntryDragTarget = "application/x-prellix-entries";
// What a desktop file manager drags.
inline constexpr const char* kUriListTarget = "text/uri-list";

// The chip that follows the pointer while entries are dragged: rounded (6 px),
// accent-filled, white 13 px text, a soft shadow. `grabX`/`grabY` is where the
// row was grabbed, kept as the hotspot so the chip does not jump.
void setDragChip(const Glib::RefPtr<Gdk::DragContext>& context, Gtk::Widget& source, const std::string& text,
                 int grabX, int grabY);

}  // namespace prellix
