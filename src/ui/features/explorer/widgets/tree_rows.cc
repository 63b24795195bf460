#include "features/explorer/widgets/tree_rows.h"

#include <algorithm>

namespace prellix {

namespace {

constexpr const char* kRoot = "/";

void appendFolders(const ExplorerState& state, const std::string& serverId, const std::string& path,
                   int depth, std::vector<TreeRow>& rows) {
  for (const auto& entry : state.childrenFor(serverId, path)) {
    if (!entry.isDirectory) continue;
    const bool expanded = state.isExpanded(serverId, entry.path);
    rows.push_back({serverId, entry.path, entry.name, depth, false, expanded});
    // A listing that names a folder inside itself cannot nest without end:
    // a path shows at most once on the way down.
    if (expanded && entry.path != path) appendFolders(state, serverId, entry.path, depth + 1, rows);
  }
}

}  // namespace

std::vector<TreeRow> treeRows(const ExplorerState& state) {
  std::vector<TreeRow> rows;
  for (const auto& server : state.connections()) {
    const bool expanded = state.isExpanded(server.id, kRoot);
    rows.push_back({server.id, kRoot, server.displayName, 0, true, expanded});
    if (expanded) appendFolders(state, server.id, kRoot, 1, rows);
  }
  return rows;
}

std::vector<ExplorerEvent> openInTabEvents(const ExplorerState& state, const std::string& serverId,
                                           const std::string& path) {
  const TabModel& active = state.activeTab();
  if (!active.isLocal() && active.serverId() == serverId) return {NavigateToEvent{active.tabId(), path}};
  const auto& tabs = state.tabs();
  const auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const TabModel& candidate) {
    return !candidate.isLocal() && candidate.serverId() == serverId;
  });
  if (tab != tabs.end()) return {SelectTabEvent{tab->tabId()}, NavigateToEvent{tab->tabId(), path}};
  return {AddTabEvent{serverId, path}};
}

}  // namespace prellix
