#pragma once

#include <string>

#include "models/tab_model.h"
#include "theme/color.h"

namespace prellix {

// What a tab's chip says, in the two parts that give way differently when the
// chip is narrow: the place (the server's title, or "💻 Local") and the folder
// (": " and the folder's name, "/" at the root; " › " and the folder's name,
// "Home" at the root, for the local tab). Two tabs of one server differ only
// in the folder, so the place is cut first.
struct TabLabelParts {
  std::string place;
  std::string folder;
};
TabLabelParts tabLabelParts(const TabModel& tab);

// The whole text: "💻 Local › " and the folder's name for the local tab; the
// server's title, ": " and the folder's name for a server's tab.
std::string tabLabel(const TabModel& tab);

// The chip's accent: amber while the tab is locked, green for the local tab,
// the accent violet for a server's tab.
Color tabAccent(const TabModel& tab);

}  // namespace prellix
