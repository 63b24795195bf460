/*
 * Accepts drags over a panel and turns each drop into one of two signals. Motion decides whether
 * the drag is welcome and lights the area; leaving, or the arrival of data, puts it out. The
 * data's target then selects the signal: a decoded payload or a list of URIs.
 */
#include "features/explorer/widgets/entry_drop_area.h"

#include "features/explorer/files/drag_payload_codec.h"
#include "features/explorer/widgets/entry_drag.h"

namespace prellix {

EntryDropArea::EntryDropArea(bool acceptUris) {
  get_style_context()->add_class("drop-area");
  set_visible_window(true);
  std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry(kEntryDragTarget, Gtk::TARGET_SAME_APP)};
  if (acceptUris) targets.emplace_back(kUriListTarget, Gtk::TARGET_OTHER_APP);
  // With only the drop default set, GTK requests the data and finishes the drag itself, but the
  // motion handler must report the status.
  drag_dest_set(targets, Gtk::DEST_DEFAULT_DROP, Gdk::ACTION_COPY | Gdk::ACTION_MOVE);

  signal_drag_motion().connect([this](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
    // No offered target matches, so returning false leaves the drag to other widgets.
    if (drag_dest_find_target(context) == "NONE") return false;
    setHovered(true);
    context->drag_status(Gdk::ACTION_COPY, time);
    return true;
  });
  signal_drag_leave().connect([this](const Glib::RefPtr<Gdk::DragContext>&, guint) { setHovered(false); });
  signal_drag_data_received().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>&, int, int, const Gtk::SelectionData& data, guint, guint) {
        setHovered(false);
        // A negative length means the source supplied no data; zero still goes on.
        if (data.get_length() < 0) return;
        if (data.get_target() == kEntryDragTarget) {
          if (auto payload = drag_payload_codec::decode(data.get_data_as_string()))
            payloadDropped_.emit(*payload);
        } else if (data.get_target() == kUriListTarget) {
          std::vector<std::string> uris;
          for (const auto& uri : data.get_uris()) uris.emplace_back(uri);
          urisDropped_.emit(std::move(uris));
        }
      });
}

void EntryDropArea::setHovered(bool hovered) {
  // Motion repeats while hovering; only a change touches the style class.
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  if (hovered)
    get_style_context()->add_class("drop-hover");
  else
    get_style_context()->remove_class("drop-hover");
}

}  // namespace prellix
