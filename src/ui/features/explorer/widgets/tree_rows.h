#pragma once

#include <string>
#include <vector>

#include "features/explorer/bloc/explorer_event.h"
#include "features/explorer/bloc/explorer_state.h"

namespace prellix {

// One visible row of the directory tree: a connected server (depth 0) or a
// folder under an expanded server or folder.
struct TreeRow {
  std::string serverId;
  // "/" for a server row, the folder's path otherwise.
  std::string path;
  std::string label;
  int depth = 0;
  bool isServer = false;
  bool expanded = false;

  bool operator==(const TreeRow&) const = default;
};

// A cached listing the rows were made from, by its cache key and identity:
// while every listing used is the same object, the rows are the same.
struct UsedListing {
  std::string key;
  const ExplorerState::FileList* listing = nullptr;
};

// The rows the state shows, top to bottom: each connected server in order
// and, under each expanded row, the folders of its cached listing (files are
// never shown), depth first. used, when given, receives the listings read.
std::vector<TreeRow> treeRows(const ExplorerState& state, std::vector<UsedListing>* used = nullptr);

// The rows under one expanded row (the server row when path is "/"): its
// folders and, under each of them that is expanded, theirs.
std::vector<TreeRow> treeRowsBelow(const ExplorerState& state, const std::string& serverId,
                                   const std::string& path, int depth,
                                   std::vector<UsedListing>* used = nullptr);

// Whether state holds exactly the listings of used (the same objects, and
// none where there was none).
bool sameListings(const ExplorerState& state, const std::vector<UsedListing>& used);

// The events that open a tree row's folder in a tab, in the order they are
// sent: the active tab navigates when it browses that server; else the
// server's first tab is selected and navigated; else a new tab opens there.
std::vector<ExplorerEvent> openInTabEvents(const ExplorerState& state, const std::string& serverId,
                                           const std::string& path);

}  // namespace prellix
