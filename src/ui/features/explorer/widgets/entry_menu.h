#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace prellix {

// One entry of a row's context menu, or a divider.
struct EntryMenuItem {
  std::string label;
  std::string iconName;
  std::string tone;  // style class of the icon and label, e.g. "tone-red"
  std::function<void()> action;
  bool divider = false;

  static EntryMenuItem separator() { return {{}, {}, {}, {}, true}; }
};

// A popup menu of those entries (15 px icons, 8 px gap, 13 px labels); each
// entry runs its action once the menu has closed.
std::unique_ptr<Gtk::Menu> buildEntryMenu(const std::vector<EntryMenuItem>& items);

}  // namespace prellix
