/*
 * Turns a list of entry descriptions into a ready GTK menu, one icon-and-label row or divider per
 * description, in the given order. The caller owns the menu and has to keep it alive while it is
 * on screen.
 */
#include "features/explorer/widgets/entry_menu.h"

namespace prellix {

std::unique_ptr<Gtk::Menu> buildEntryMenu(const std::vector<EntryMenuItem>& items) {
  auto menu = std::make_unique<Gtk::Menu>();
  menu->set_name("entry-menu");
  menu->get_style_context()->add_class("entry-menu");
  for (const auto& item : items) {
    // A divider's other fields are not read.
    if (item.divider) {
      menu->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
      continue;
    }
    auto* entry = Gtk::make_managed<Gtk::MenuItem>();
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(item.iconName, Gtk::ICON_SIZE_MENU);
    icon->set_pixel_size(15);
    auto* label = Gtk::make_managed<Gtk::Label>(item.label);
    label->set_xalign(0);
    if (!item.tone.empty()) {
      icon->get_style_context()->add_class(item.tone);
      entry->get_style_context()->add_class(item.tone);
    }
    row->pack_start(*icon, false, false);
    row->pack_start(*label, true, true);
    entry->add(*row);
    // The item's child is a box, not a plain label, so the name to announce is set by hand.
    entry->get_accessible()->set_name(item.label);
    // Run after the menu has gone, so a dialog it opens gets the focus.
    entry->signal_activate().connect([action = item.action] {
      // An entry without an action just closes the menu.
      if (action) Glib::signal_idle().connect_once(action);
    });
    menu->append(*entry);
  }
  menu->show_all();
  return menu;
}

}  // namespace prellix
