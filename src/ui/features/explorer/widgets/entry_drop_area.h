#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "features/explorer/bloc/explorer_event.h"

namespace prellix {

// The list area of a file panel as a drop target: it takes any payload map
// dragged from one of our lists and, when asked, the file URIs a desktop
// file manager drags. While something droppable hovers over it, it carries
// the style class "drop-hover" (the drag-target tint).
class EntryDropArea : public Gtk::EventBox {
 public:
  explicit EntryDropArea(bool acceptUris);

  bool hovered() const { return hovered_; }

  sigc::signal<void(DragPayload)>& signalPayloadDropped() { return payloadDropped_; }
  sigc::signal<void(std::vector<std::string>)>& signalUrisDropped() { return urisDropped_; }

 private:
  void setHovered(bool hovered);

  bool hovered_ = false;
  sigc::signal<void(DragPayload)> payloadDropped_;
  sigc::signal<void(std::vector<std::string>)> urisDropped_;
};

}  // namespace prellix
