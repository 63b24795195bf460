/*
 * Holds the explorer's state as a value that is replaced rather than edited. The constructor
 * starts it from shared initial collections, copyWith derives a later state by overlaying the
 * given changes on a copy, and the readers answer from one state alone. Both childrenFor and
 * isExpanded look up by cacheKey, so whoever fills the folder cache or the expansion set must
 * build keys the same way. The tab list must keep at least one tab, because activeTab falls back
 * on its first.
 */
#include "features/explorer/bloc/explorer_state.h"

#include <utility>

namespace prellix {

namespace {

// The initial collections are the same objects in every initial state, so
// comparing two fresh states never walks them.
const Shared<ExplorerState::ConnectionList>& emptyConnections() {
  static const Shared<ExplorerState::ConnectionList> empty;
  return empty;
}
const Shared<ExplorerState::DirectoryCache>& emptyCache() {
  static const Shared<ExplorerState::DirectoryCache> empty;
  return empty;
}
const Shared<ExplorerState::NodeSet>& emptyNodes() {
  static const Shared<ExplorerState::NodeSet> empty;
  return empty;
}
const Shared<ExplorerState::BookmarkList>& emptyBookmarks() {
  static const Shared<ExplorerState::BookmarkList> empty;
  return empty;
}
const Shared<ExplorerState::TabList>& initialTabs() {
  static const Shared<ExplorerState::TabList> tabs(ExplorerState::TabList{TabModel::local()});
  return tabs;
}
const ExplorerState::FileList& emptyFiles() {
  static const ExplorerState::FileList empty;
  return empty;
}

}  // namespace

const char* themeModeName(AppThemeMode mode) {
  switch (mode) {
    case AppThemeMode::light:
      return "light";
    case AppThemeMode::dark:
      return "dark";
    case AppThemeMode::system:
      return "system";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "dark";
}

// Matches against themeModeName itself, so the two directions cannot drift apart; a new mode must
// join this list. The match is exact: "Dark" gives nothing.
std::optional<AppThemeMode> themeModeFromName(std::string_view name) {
  for (auto mode : {AppThemeMode::light, AppThemeMode::dark, AppThemeMode::system}) {
    if (name == themeModeName(mode)) return mode;
  }
  return std::nullopt;
}

std::string cacheKey(std::string_view serverId, std::string_view path) {
  std::string key;
  key.reserve(serverId.size() + 1 + path.size());
  key.append(serverId).append(":").append(path);
  return key;
}

ExplorerState::ExplorerState()
    : connections_(emptyConnections()),
      savedConnections_(emptyConnections()),
      tabs_(initialTabs()),
      activeTabId_(kLocalId),
      directoryCache_(emptyCache()),
      expandedNodes_(emptyNodes()),
      bookmarks_(emptyBookmarks()) {}

ExplorerState ExplorerState::copyWith(Changes changes) const {
  ExplorerState next = *this;
  if (changes.status) next.status_ = *changes.status;
  if (changes.connections) next.connections_ = std::move(*changes.connections);
  if (changes.savedConnections) next.savedConnections_ = std::move(*changes.savedConnections);
  if (changes.tabs) next.tabs_ = std::move(*changes.tabs);
  if (changes.activeTabId) next.activeTabId_ = std::move(changes.activeTabId);
  if (changes.connectingServerId) next.connectingServerId_ = std::move(changes.connectingServerId);
  if (changes.directoryCache) next.directoryCache_ = std::move(*changes.directoryCache);
  if (changes.expandedNodes) next.expandedNodes_ = std::move(*changes.expandedNodes);
  // A null pointer means unchanged here, so only clearClipboard can empty the clipboard.
  if (changes.clipboard) next.clipboard_ = std::move(changes.clipboard);
  if (changes.bookmarks) next.bookmarks_ = std::move(*changes.bookmarks);
  if (changes.errorMessage) next.errorMessage_ = std::move(changes.errorMessage);
  // Tests whether a value was given, not the value itself: isProcessing set to false is applied.
  if (changes.isProcessing) next.isProcessing_ = *changes.isProcessing;
  if (changes.processingMessage) next.processingMessage_ = std::move(changes.processingMessage);
  if (changes.refreshTrigger) next.refreshTrigger_ = *changes.refreshTrigger;
  if (changes.themeMode) next.themeMode_ = *changes.themeMode;
  // The resets come after the assignments, which is what lets a clear flag win: an error message
  // given along with clearError ends up unset.
  if (changes.clearConnectingId) next.connectingServerId_.reset();
  if (changes.clearClipboard) next.clipboard_.reset();
  if (changes.clearError) next.errorMessage_.reset();
  if (changes.clearProcessing) next.processingMessage_.reset();
  return next;
}

// An id whose tab is gone falls through to the first tab, as an unset one does. The reference
// points into the shared tab list and lives only as long as something holds that list.
const TabModel& ExplorerState::activeTab() const {
  if (activeTabId_) {
    if (const TabModel* tab = tabById(*activeTabId_)) return *tab;
  }
  return tabs_->front();
}

const TabModel* ExplorerState::tabById(std::string_view tabId) const {
  for (const auto& tab : *tabs_) {
    if (tab.tabId() == tabId) return &tab;
  }
  return nullptr;
}

const ExplorerState::FileList& ExplorerState::filesForTab(const TabModel& tab) const {
  return childrenFor(tab.serverId(), tab.currentPath());
}

const ExplorerState::FileList& ExplorerState::childrenFor(std::string_view serverId,
                                                          std::string_view path) const {
  // A folder listed as empty and one never listed look the same to the caller; directoryCache()
  // tells them apart.
  const auto found = directoryCache_->find(cacheKey(serverId, path));
  return found == directoryCache_->end() ? emptyFiles() : *found->second;
}

bool ExplorerState::isExpanded(std::string_view serverId, std::string_view path) const {
  return expandedNodes_->contains(cacheKey(serverId, path));
}

// After a copyWith that leaves the cache alone its pointers match and nothing is walked; a
// replaced cache is compared folder by folder, where untouched listings again match by pointer.
bool ExplorerState::operator==(const ExplorerState& other) const {
  // Cheap fields first, so that most unequal states are told apart quickly.
  return status_ == other.status_ && refreshTrigger_ == other.refreshTrigger_ &&
         isProcessing_ == other.isProcessing_ && themeMode_ == other.themeMode_ &&
         clipboard_ == other.clipboard_ && activeTabId_ == other.activeTabId_ &&
         connectingServerId_ == other.connectingServerId_ && errorMessage_ == other.errorMessage_ &&
         processingMessage_ == other.processingMessage_ && connections_ == other.connections_ &&
         savedConnections_ == other.savedConnections_ && tabs_ == other.tabs_ &&
         bookmarks_ == other.bookmarks_ && expandedNodes_ == other.expandedNodes_ &&
         directoryCache_ == other.directoryCache_;
}

}  // namespace prellix
