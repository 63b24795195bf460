#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "features/explorer/bloc/explorer_state.h"
#include "models/file_model.h"
#include "models/server_connection.h"
#include "models/tab_model.h"

namespace prellix {

// What a dragged entry carries from one list to another.
struct DragPayload {
  static constexpr const char* kRemote = "sftp";
  static constexpr const char* kLocal = "local";

  std::string type;                     // "sftp" or "local"
  std::string tabId;                    // the list's tab; kLocalId for the local panel
  std::optional<std::string> serverId;  // the list's server; kLocalId for the local panel
  std::vector<SftpFileModel> files;     // remote drag: the one dragged entry
  std::vector<std::string> paths;       // local drag: the selection, or the dragged entry alone

  static DragPayload remote(std::string tabId, std::string serverId, SftpFileModel file) {
    return {kRemote, std::move(tabId), std::move(serverId), {std::move(file)}, {}};
  }
  static DragPayload local(std::vector<std::string> paths) {
    return {kLocal, kLocalId, std::string(kLocalId), {}, std::move(paths)};
  }
};

// Sessions, tabs and navigation.
struct ConnectServerEvent {
  ServerConnection connection;
  std::optional<std::string> initialPath;  // "/" when absent
};
struct DisconnectServerEvent {
  std::string serverId;
};
struct ReconnectServerEvent {
  std::string serverId;
};
struct LoadSavedConnectionsEvent {};
struct RemoveSavedConnectionEvent {
  std::string connectionId;
};
struct AddTabEvent {
  std::string serverId;
  std::string path;
};
struct CloseTabEvent {
  std::string tabId;
};
struct SelectTabEvent {
  std::string tabId;
};
struct NavigateToEvent {
  std::string tabId;
  std::string path;
};
struct NavigateBackEvent {
  std::string tabId;
};
struct NavigateForwardEvent {
  std::string tabId;
};
struct RefreshDirectoryEvent {
  std::string tabId;
  // Sent by the explorer itself after a change it made (or a finished
  // transfer): the error of an operation still stands, where a refresh the
  // user asks for starts afresh.
  bool afterChange = false;
};
// Opens the server's home folder in the tab.
struct GoHomeEvent {
  std::string tabId;
};
// A click on a symbolic link: a link to a folder opens its target folder.
struct OpenLinkEvent {
  std::string tabId;
  std::string path;  // the link's own path
};
struct ExpandTreeNodeEvent {
  std::string serverId;
  std::string path;
};
struct CollapseTreeNodeEvent {
  std::string serverId;
  std::string path;
};

// File operations and the clipboard.
struct CopyFilesEvent {
  std::vector<SftpFileModel> files;
  std::string serverId;
  std::string tabId;
};
struct CopyLocalFilesEvent {
  std::vector<std::string> paths;
  std::string serverId = kLocalId;
};
struct PasteFilesEvent {
  std::string tabId;
  std::string serverId;
  std::string targetPath;
};
struct DropFilesEvent {
  DragPayload payload;
  std::string tabId;
  std::string serverId;
  std::string targetPath;
};
struct ClearClipboardEvent {};
struct MoveFilesEvent {
  std::string sourceTabId;
  std::string targetTabId;
  std::string sourceServerId;
  std::string targetServerId;
  std::vector<std::string> paths;
  std::string targetPath;
};
struct RenameFileEvent {
  std::string tabId;
  std::string serverId;
  std::string path;  // full path of the entry
  std::string newName;
  bool isLocal = false;
};
struct DeleteFilesEvent {
  std::string tabId;
  std::string serverId;
  std::vector<SftpFileModel> files;
  std::optional<std::vector<std::string>> localPaths;
};
struct CreateDirectoryEvent {
  std::string tabId;
  std::string serverId;
  std::string parentPath;
  std::string name;
};
struct UnlockTabEvent {
  std::string tabId;
};
// The user dismissed the error chip.
struct ClearErrorEvent {};

// Bookmarks, theme and reload.
struct LoadBookmarksEvent {};
struct AddBookmarkEvent {
  std::string serverId;
  std::string path;
  std::string host;  // the server's host, or "Local"
};
struct RemoveBookmarkEvent {
  std::string bookmarkId;
};
struct ReloadAllDataEvent {};
struct ChangeThemeModeEvent {
  AppThemeMode themeMode = AppThemeMode::dark;
};

// Archives.
struct CompressToZipEvent {
  std::string tabId;
  std::string serverId;
  std::vector<std::string> paths;
  bool isLocal = false;
};
struct ExtractArchiveEvent {
  std::string tabId;
  std::string serverId;
  std::string archivePath;
  std::string destinationPath;
  bool isLocal = false;
};

// Every command the explorer window can send, in the order the handlers are
// registered; the home folder, links and the error's dismissal come last.
using ExplorerEvent =
    std::variant<ConnectServerEvent, DisconnectServerEvent, ReconnectServerEvent, LoadSavedConnectionsEvent,
                 RemoveSavedConnectionEvent, AddTabEvent, CloseTabEvent, SelectTabEvent, NavigateToEvent,
                 NavigateBackEvent, NavigateForwardEvent, RefreshDirectoryEvent, ExpandTreeNodeEvent,
                 CollapseTreeNodeEvent, CopyFilesEvent, CopyLocalFilesEvent, PasteFilesEvent, DropFilesEvent,
                 ClearClipboardEvent, MoveFilesEvent, RenameFileEvent, DeleteFilesEvent, CreateDirectoryEvent,
                 UnlockTabEvent, LoadBookmarksEvent, AddBookmarkEvent, RemoveBookmarkEvent,
                 ReloadAllDataEvent, ChangeThemeModeEvent, CompressToZipEvent, ExtractArchiveEvent,
                 GoHomeEvent, OpenLinkEvent, ClearErrorEvent>;

}  // namespace prellix
