#pragma once

#include <gtkmm.h>

#include <memory>

#include "features/common/widgets/hover_tracker.h"
#include "models/server_connection.h"

namespace prellix {

class ExplorerBloc;

// One saved server in the sidebar, 30 pixels high: a server icon (a spinner
// while it is connecting) and its display name. A click connects it, except
// while it is connecting; a secondary click opens "Remove from list" at the
// pointer, a long press at the row's centre.
class SavedConnectionItem : public Gtk::Button {
 public:
  static constexpr int kHeight = 30;

  SavedConnectionItem(ServerConnection connection, ExplorerBloc& bloc);
  ~SavedConnectionItem() override;

  const ServerConnection& connection() const { return connection_; }
  void setConnection(const ServerConnection& connection);
  void setConnecting(bool connecting);
  bool connecting() const { return connecting_; }
  bool hovered() const { return hover_.hovered(); }

  Gtk::Menu& contextMenu() { return menu_; }
  // Opens the context menu at the centre of the row, as a long press does.
  void openMenuAtCentre();

 private:
  void onActivated();

  ServerConnection connection_;
  ExplorerBloc& bloc_;
  bool connecting_ = false;
  HoverTracker hover_{*this};
  bool suppressClick_ = false;
  // The press that a long press started from: the menu's trigger event.
  std::unique_ptr<GdkEvent, void (*)(GdkEvent*)> lastPress_{nullptr, gdk_event_free};

  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Stack lead_;
  Gtk::Image icon_;
  Gtk::Spinner spinner_;
  Gtk::Label name_;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
  Gtk::Menu menu_;
  Gtk::MenuItem removeItem_;
};

}  // namespace prellix
