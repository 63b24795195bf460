#pragma once

#include <string>

#include "models/tab_model.h"
#include "theme/color.h"

namespace prellix {

// What a tab's chip says: "💻 Local › " and the folder's name ("Home" at the
// root) for the local tab; the server's title, ": " and the folder's name
// ("/" at the root) for a server's tab.
std::string tabLabel(const TabModel& tab);

// The chip's accent: amber while the tab is locked, green for the local tab,
// the accent violet for a server's tab.
Color tabAccent(const TabModel& tab);

}  // namespace prellix
