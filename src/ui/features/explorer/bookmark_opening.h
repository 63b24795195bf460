#pragma once

#include <vector>

#include "features/explorer/bloc/explorer_event.h"
#include "features/explorer/bloc/explorer_state.h"
#include "models/bookmark.h"

namespace prellix {

// The events that open a bookmark, in the order they are sent, decided from
// the state the bookmarks dialog last drew:
// 1. a local bookmark selects the local tab and navigates it;
// 2. else the first tab of the bookmark's server is selected and navigated;
// 3. else a connected server gets a new tab at the folder;
// 4. else a saved server is connected with the folder as its start;
// 5. else the active tab navigates to the folder.
std::vector<ExplorerEvent> bookmarkOpeningEvents(const Bookmark& bookmark, const ExplorerState& state);

}  // namespace prellix
