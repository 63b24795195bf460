/*
 * Decides how to open a bookmark purely from the given state and returns the events for the caller
 * to send. The cases run from the least work to the most, and the first that fits returns.
 */
#include "features/explorer/bookmark_opening.h"

#include <algorithm>

namespace prellix {

std::vector<ExplorerEvent> bookmarkOpeningEvents(const Bookmark& bookmark, const ExplorerState& state) {
  if (bookmark.isLocal()) {
    return {SelectTabEvent{kLocalId}, NavigateToEvent{kLocalId, bookmark.path}};
  }
  const auto& tabs = state.tabs();
  const auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const TabModel& candidate) {
    return candidate.serverId() == bookmark.serverId;
  });
  if (tab != tabs.end()) {
    return {SelectTabEvent{tab->tabId()}, NavigateToEvent{tab->tabId(), bookmark.path}};
  }
  const auto& connected = state.connections();
  // Reached only when no tab shows the server, for example after its last tab was closed while the
  // connection stayed.
  if (std::any_of(connected.begin(), connected.end(),
                  [&](const ServerConnection& server) { return server.id == bookmark.serverId; })) {
    return {AddTabEvent{bookmark.serverId, bookmark.path}};
  }
  const auto& saved = state.savedConnections();
  const auto savedServer = std::find_if(saved.begin(), saved.end(), [&](const ServerConnection& server) {
    return server.id == bookmark.serverId;
  });
  if (savedServer != saved.end()) {
    return {ConnectServerEvent{*savedServer, bookmark.path}};
  }
  // The bookmark's server is in none of the lists here. value_or evaluates its argument either
  // way, so activeTab() has to be callable even when activeTabId() holds a value.
  const std::string activeTabId = state.activeTabId().value_or(state.activeTab().tabId());
  return {NavigateToEvent{activeTabId, bookmark.path}};
}

}  // namespace prellix
