/*
 * Shows one saved server as a button and turns input into events for the bloc: a click asks to
 * connect, the menu item asks to remove. The row doesn't alter the list itself; the outcome
 * returns when the sidebar renders the next state and calls setConnection and setConnecting.
 * Mouse, menu key and long press all lead to the same menu, with suppressClick_ and lastPress_
 * linking a press to what follows it.
 */
#include "features/explorer/saved_connection_item.h"

#include "features/common/widgets/modal_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"

namespace prellix {

SavedConnectionItem::SavedConnectionItem(ServerConnection connection, ExplorerBloc& bloc)
    : connection_(std::move(connection)), bloc_(bloc) {
  set_name("saved-connection");
  set_relief(Gtk::RELIEF_NONE);
  set_focus_on_click(false);
  get_style_context()->add_class("saved-row");
  set_size_request(-1, kHeight);

  icon_.set_from_icon_name("network-server-symbolic", Gtk::ICON_SIZE_BUTTON);
  icon_.set_pixel_size(14);
  spinner_.set_size_request(12, 12);
  lead_.add(icon_, "icon");
  lead_.add(spinner_, "spinner");
  lead_.set_visible_child("icon");
  // Wide enough for the 14 pixel icon and the 12 pixel spinner, so swapping them doesn't shift the
  // name.
  lead_.set_size_request(16, -1);
  name_.set_xalign(0);
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  name_.set_single_line_mode(true);
  row_.pack_start(lead_, false, false);
  row_.pack_start(name_, true, true);
  add(row_);
  setConnection(connection_);

  signal_clicked().connect([this] { onActivated(); });

  auto* removeBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* removeIcon = Gtk::make_managed<Gtk::Image>();
  removeIcon->set_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_MENU);
  removeIcon->set_pixel_size(16);
  removeBox->pack_start(*removeIcon, false, false);
  removeBox->pack_start(*Gtk::make_managed<Gtk::Label>("Remove from list"), false, false);
  removeItem_.add(*removeBox);
  removeItem_.set_name("remove-from-list");
  removeItem_.get_style_context()->add_class("danger");
  setAccessibleName(removeItem_, "Remove from list");
  removeItem_.signal_activate().connect([this] { bloc_.add(RemoveSavedConnectionEvent{connection_.id}); });
  menu_.append(removeItem_);
  menu_.get_style_context()->add_class("prellix-menu");
  menu_.show_all();
  menu_.attach_to_widget(*this);

  // Secondary click: the menu at the pointer, also while connecting.
  add_events(Gdk::BUTTON_PRESS_MASK);
  signal_button_press_event().connect(
      [this](GdkEventButton* event) {
        // A double click also sends GDK_2BUTTON_PRESS, which is left to the button.
        if (event->type != GDK_BUTTON_PRESS) return false;
        if (event->button == GDK_BUTTON_PRIMARY) {
          // A new press starts afresh, in case the last long press ended without a click to use up
          // the flag.
          suppressClick_ = false;
          // Copied because the event belongs to GDK and is not ours to keep once the handler
          // returns.
          lastPress_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
        }
        if (event->button != GDK_BUTTON_SECONDARY) return false;
        menu_.popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
        return true;
      },
      false);
  // The keyboard's menu key.
  signal_popup_menu().connect([this] {
    openMenuAtCentre();
    return true;
  });
  longPress_ = Gtk::GestureLongPress::create(*this);
  // The capture phase lets the gesture see the press before the button's own handling.
  longPress_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  longPress_->signal_pressed().connect([this](double, double) {
    // The release that ends a long press is not a click.
    suppressClick_ = true;
    longPress_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    openMenuAtCentre();
  });
  show_all();
}

SavedConnectionItem::~SavedConnectionItem() {
  // The menu is attached to this row, so the tie is cut before either is destroyed.
  menu_.detach();
}

// Runs on each sidebar render, so a later click connects with the newest record. The tooltip joins
// host and port, as in "nas:22".
void SavedConnectionItem::setConnection(const ServerConnection& connection) {
  connection_ = connection;
  name_.set_text(connection_.displayName);
  setAccessibleName(*this, connection_.displayName);
  set_tooltip_text(connection_.host + ":" + std::to_string(connection_.port));
}

void SavedConnectionItem::setConnecting(bool connecting) {
  // The sidebar passes the flag on each state; returning early leaves a running spinner
  // undisturbed.
  if (connecting == connecting_) return;
  connecting_ = connecting;
  lead_.set_visible_child(connecting ? "spinner" : "icon");
  if (connecting) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
  if (auto accessible = get_accessible()) accessible->set_description(connecting ? "Connecting" : "");
}

// A long press sets suppressClick_, the click from its release clears it here and does nothing,
// and the next click connects. While connecting, clicks send no second request.
void SavedConnectionItem::onActivated() {
  if (suppressClick_) {
    suppressClick_ = false;
    return;
  }
  if (connecting_) return;
  bloc_.add(ConnectServerEvent{connection_, std::nullopt});
}

void SavedConnectionItem::openMenuAtCentre() {
  // A long press fires from a timer, after its press: that press triggers the menu.
  GdkEvent* current = gtk_get_current_event();
  // With a current event, as for the menu key, a null trigger makes GTK use that one. From the
  // long-press timer there is none, so the stored press stands in. gtk_get_current_event returns a
  // copy, which has to be freed.
  const GdkEvent* trigger = current ? nullptr : lastPress_.get();
  if (current) gdk_event_free(current);
  menu_.popup_at_widget(this, Gdk::GRAVITY_CENTER, Gdk::GRAVITY_NORTH_WEST, trigger);
}

}  // namespace prellix
