/*
 * Flattens the explorer state into the rows a tree shows, and works out the tab events that open a
 * row's folder. treeRows adds a row per connection and lets a FolderWalk add the folders below it,
 * parent before children. Each listing the walk asks for is noted with its address, so
 * sameListings can later tell from the addresses alone whether a listing behind the rows was
 * replaced.
 */
#include "features/explorer/widgets/tree_rows.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace prellix {

namespace {

constexpr const char* kRoot = "/";

// Walks one server's expanded folders. Its expansion marks are looked up by
// path alone, so a long listing costs no key building per entry.
class FolderWalk {
 public:
  FolderWalk(const ExplorerState& state, const std::string& serverId, std::vector<TreeRow>& rows,
             std::vector<UsedListing>* used)
      : state_(state), serverId_(serverId), rows_(rows), used_(used) {
    const std::string prefix = serverId + ":";
    // The keys are sorted, so one server's marks lie side by side. For server a the prefix is
    // "a:": "a:/var" is kept as "/var", while "ab:/var" does not match.
    for (auto key = state.expandedNodes().lower_bound(prefix);
         key != state.expandedNodes().end() && key->compare(0, prefix.size(), prefix) == 0; ++key)
      expanded_.insert(std::string_view(*key).substr(prefix.size()));
  }

  bool expanded(std::string_view path) const { return expanded_.count(path) != 0; }

  void append(const std::string& path, int depth) {
    const std::string key = cacheKey(serverId_, path);
    const auto found = state_.directoryCache().find(key);
    const ExplorerState::FileList* listing =
        found == state_.directoryCache().end() ? nullptr : &found->second.get();
    // A missing listing is noted too, as null, so that its later arrival counts as a change.
    if (used_) used_->push_back({key, listing});
    if (!listing) return;
    for (const auto& entry : *listing) {
      if (!entry.isDirectory) continue;
      const bool open = expanded(entry.path);
      rows_.push_back({serverId_, entry.path, entry.name, depth, false, open});
      // A listing that names a folder inside itself cannot nest without end:
      // a path shows at most once on the way down.
      if (open && entry.path != path) append(entry.path, depth + 1);
    }
  }

 private:
  const ExplorerState& state_;
  const std::string& serverId_;
  std::vector<TreeRow>& rows_;
  std::vector<UsedListing>* used_;
  // Views into the keys held by the state, which therefore has to outlive the walk and stay
  // unchanged.
  std::set<std::string_view, std::less<>> expanded_;
};

}  // namespace

std::vector<TreeRow> treeRows(const ExplorerState& state, std::vector<UsedListing>* used) {
  std::vector<TreeRow> rows;
  for (const auto& server : state.connections()) {
    FolderWalk walk(state, server.id, rows, used);
    const bool expanded = walk.expanded(kRoot);
    rows.push_back({server.id, kRoot, server.displayName, 0, true, expanded});
    if (expanded) walk.append(kRoot, 1);
  }
  return rows;
}

// depth is that of the direct children; used is added to, not cleared.
std::vector<TreeRow> treeRowsBelow(const ExplorerState& state, const std::string& serverId,
                                   const std::string& path, int depth, std::vector<UsedListing>* used) {
  std::vector<TreeRow> rows;
  FolderWalk(state, serverId, rows, used).append(path, depth);
  return rows;
}

// Addresses are compared, never contents, and an empty used gives true.
bool sameListings(const ExplorerState& state, const std::vector<UsedListing>& used) {
  const auto& cache = state.directoryCache();
  return std::all_of(used.begin(), used.end(), [&](const UsedListing& entry) {
    const auto found = cache.find(entry.key);
    return (found == cache.end() ? nullptr : &found->second.get()) == entry.listing;
  });
}

std::vector<ExplorerEvent> openInTabEvents(const ExplorerState& state, const std::string& serverId,
                                           const std::string& path) {
  const TabModel& active = state.activeTab();
  // Checked first, so an active tab on this server is used even when an earlier tab shows the same
  // server.
  if (!active.isLocal() && active.serverId() == serverId) return {NavigateToEvent{active.tabId(), path}};
  const auto& tabs = state.tabs();
  const auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const TabModel& candidate) {
    return !candidate.isLocal() && candidate.serverId() == serverId;
  });
  if (tab != tabs.end()) return {SelectTabEvent{tab->tabId()}, NavigateToEvent{tab->tabId(), path}};
  return {AddTabEvent{serverId, path}};
}

}  // namespace prellix
