#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "features/explorer/bloc/shared_value.h"
#include "models/bookmark.h"
#include "models/file_model.h"
#include "models/server_connection.h"
#include "models/tab_model.h"

namespace prellix {

enum class ExplorerStatus { initial, loading, loaded, error };

// Stored by member name ("light", "dark", "system").
enum class AppThemeMode { light, dark, system };

const char* themeModeName(AppThemeMode mode);
// The member with that name; nothing for any other text.
std::optional<AppThemeMode> themeModeFromName(std::string_view name);

// What a copy command put aside for a later paste. Compared by identity: a
// state holds it as a shared pointer and two clipboards are equal only when
// they are the same object.
struct ClipboardData {
  std::vector<SftpFileModel> files;     // remote entries; empty for a local copy
  std::vector<std::string> localPaths;  // local paths; empty for a remote copy
  std::string sourceServerId;           // kLocalId for a local copy
  std::string sourceTabId;              // kLocalId for a local copy

  bool isFromLocal() const { return !localPaths.empty(); }
  bool hasContent() const { return !files.empty() || !localPaths.empty(); }
};

// Key of the folder cache and the tree's expansion marks: server id, ":", and
// the path exactly as given (no normalisation: "/a" and "/a/" are two keys).
std::string cacheKey(std::string_view serverId, std::string_view path);

// The explorer window's whole state. Immutable: handlers make new states with
// copyWith. Collections are shared between copies, so an update that does not
// touch, say, the folder cache neither copies nor compares it element by
// element.
class ExplorerState {
 public:
  using FileList = std::vector<SftpFileModel>;
  using ConnectionList = std::vector<ServerConnection>;
  using TabList = std::vector<TabModel>;
  // Each listing is shared on its own, so storing one folder copies only the
  // map's keys and pointers, never other folders' entries.
  using DirectoryCache = std::map<std::string, Shared<FileList>, std::less<>>;
  using NodeSet = std::set<std::string, std::less<>>;
  // Bookmarks compare by identity: the list holds pointers.
  using BookmarkList = std::vector<std::shared_ptr<const Bookmark>>;

  // The initial state: nothing connected, the local tab alone and active,
  // dark theme.
  ExplorerState();

  ExplorerStatus status() const { return status_; }
  const ConnectionList& connections() const { return *connections_; }
  const ConnectionList& savedConnections() const { return *savedConnections_; }
  const TabList& tabs() const { return *tabs_; }
  const std::optional<std::string>& activeTabId() const { return activeTabId_; }
  const std::optional<std::string>& connectingServerId() const { return connectingServerId_; }
  const DirectoryCache& directoryCache() const { return *directoryCache_; }
  const NodeSet& expandedNodes() const { return *expandedNodes_; }
  const std::shared_ptr<const ClipboardData>& clipboard() const { return clipboard_; }
  const BookmarkList& bookmarks() const { return *bookmarks_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  bool isProcessing() const { return isProcessing_; }
  const std::optional<std::string>& processingMessage() const { return processingMessage_; }
  int refreshTrigger() const { return refreshTrigger_; }
  AppThemeMode themeMode() const { return themeMode_; }

  // The shared holders, for handlers that keep a collection unchanged or
  // build on it.
  const Shared<ConnectionList>& sharedConnections() const { return connections_; }
  const Shared<TabList>& sharedTabs() const { return tabs_; }
  const Shared<DirectoryCache>& sharedDirectoryCache() const { return directoryCache_; }
  const Shared<NodeSet>& sharedExpandedNodes() const { return expandedNodes_; }
  const Shared<BookmarkList>& sharedBookmarks() const { return bookmarks_; }

  // A field left unset keeps its value. The clear flags empty their field and
  // win over a value given for it; clearProcessing leaves isProcessing alone.
  struct Changes {
    std::optional<ExplorerStatus> status{};
    std::optional<Shared<ConnectionList>> connections{};
    std::optional<Shared<ConnectionList>> savedConnections{};
    std::optional<Shared<TabList>> tabs{};
    std::optional<std::string> activeTabId{};
    std::optional<std::string> connectingServerId{};
    std::optional<Shared<DirectoryCache>> directoryCache{};
    std::optional<Shared<NodeSet>> expandedNodes{};
    std::shared_ptr<const ClipboardData> clipboard{};
    std::optional<Shared<BookmarkList>> bookmarks{};
    std::optional<std::string> errorMessage{};
    std::optional<bool> isProcessing{};
    std::optional<std::string> processingMessage{};
    std::optional<int> refreshTrigger{};
    std::optional<AppThemeMode> themeMode{};
    bool clearConnectingId = false;
    bool clearClipboard = false;
    bool clearError = false;
    bool clearProcessing = false;
  };
  ExplorerState copyWith(Changes changes) const;

  // The tab named by activeTabId, else the first tab (the local tab).
  const TabModel& activeTab() const;
  // The tab with that id, or nullptr.
  const TabModel* tabById(std::string_view tabId) const;
  // The cached listing of the tab's folder; empty when never listed.
  const FileList& filesForTab(const TabModel& tab) const;
  const FileList& childrenFor(std::string_view serverId, std::string_view path) const;
  bool isExpanded(std::string_view serverId, std::string_view path) const;

  // All fifteen fields; collections element by element (identity first),
  // bookmarks and the clipboard by identity.
  bool operator==(const ExplorerState& other) const;

 private:
  ExplorerStatus status_ = ExplorerStatus::initial;
  Shared<ConnectionList> connections_;
  Shared<ConnectionList> savedConnections_;
  Shared<TabList> tabs_;
  std::optional<std::string> activeTabId_;
  std::optional<std::string> connectingServerId_;
  Shared<DirectoryCache> directoryCache_;
  Shared<NodeSet> expandedNodes_;
  std::shared_ptr<const ClipboardData> clipboard_;
  Shared<BookmarkList> bookmarks_;
  std::optional<std::string> errorMessage_;
  bool isProcessing_ = false;
  std::optional<std::string> processingMessage_;
  int refreshTrigger_ = 0;
  AppThemeMode themeMode_ = AppThemeMode::dark;
};

}  // namespace prellix
