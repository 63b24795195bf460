#pragma once

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "async/bloc.h"
#include "features/explorer/bloc/explorer_event.h"
#include "features/explorer/bloc/explorer_state.h"
#include "features/explorer/bloc/listing_cancels.h"
#include "features/explorer/bloc/remote_files.h"
#include "features/explorer/bloc/server_sessions.h"
#include "services/data_folder_watcher.h"
#include "services/storage_service.h"

namespace prellix {

class SftpService;
class SshClientService;
class TransferBloc;
struct AddTransferTaskEvent;

// The explorer window's state machine: connected and saved servers, tabs and
// their history, the folder cache and the tree, the clipboard, bookmarks,
// theme, errors and the processing overlay, and every explorer command.
//
// Handlers run interleaved at their waits; each one re-reads the latest state
// after every wait and builds its update on it. Errors never escape a
// handler: they become errorMessage (or are ignored where a failed listing
// only leaves a folder empty).
//
// Servers are reached only through ServerSessions and RemoteFiles, so the
// state machine runs as well over in-memory stand-ins as over SSH.
//
// The services must outlive the bloc. Create it with std::make_shared.
class ExplorerBloc : public Bloc<ExplorerBloc, ExplorerState, ExplorerEvent> {
 public:
  // The application's explorer: sessions and files over the SSH services.
  ExplorerBloc(SftpService& sftp, SshClientService& ssh, std::shared_ptr<TransferBloc> transfers,
               StorageService storage = StorageService());
  ExplorerBloc(std::shared_ptr<ServerSessions> sessions, std::shared_ptr<RemoteFiles> files,
               std::shared_ptr<TransferBloc> transfers, StorageService storage);

  // Releases a tab that was locked as the source of transfers; the callback
  // the transfer queue calls when the tab's last pending transfer has ended.
  void unlockTab(const std::string& tabId);

  // Texts set in errorMessage by the refusals of paste and drop.
  static constexpr const char* kPasteIntoSameFolder =
      "Cannot paste items into the folder they were copied from.";
  static constexpr const char* kCopyIntoItself = "Cannot copy a folder into itself or its subdirectories.";

 private:
  // Handlers: one handle(E) per event type, called by the base.
  friend Bloc;

  // Sessions, tabs and navigation.
  Task<void> handle(ConnectServerEvent event);
  Task<void> handle(DisconnectServerEvent event);
  Task<void> handle(ReconnectServerEvent event);
  Task<void> handle(LoadSavedConnectionsEvent event);
  Task<void> handle(RemoveSavedConnectionEvent event);
  Task<void> handle(AddTabEvent event);
  Task<void> handle(CloseTabEvent event);
  Task<void> handle(SelectTabEvent event);
  Task<void> handle(NavigateToEvent event);
  Task<void> handle(NavigateBackEvent event);
  Task<void> handle(NavigateForwardEvent event);
  Task<void> handle(RefreshDirectoryEvent event);
  Task<void> handle(GoHomeEvent event);
  Task<void> handle(OpenLinkEvent event);
  Task<void> handle(ExpandTreeNodeEvent event);
  Task<void> handle(CollapseTreeNodeEvent event);
  // File operations and the clipboard.
  Task<void> handle(CopyFilesEvent event);
  Task<void> handle(CopyLocalFilesEvent event);
  Task<void> handle(PasteFilesEvent event);
  Task<void> handle(DropFilesEvent event);
  Task<void> handle(ClearClipboardEvent event);
  Task<void> handle(MoveFilesEvent event);
  Task<void> handle(RenameFileEvent event);
  Task<void> handle(DeleteFilesEvent event);
  Task<void> handle(CreateDirectoryEvent event);
  Task<void> handle(UnlockTabEvent event);
  Task<void> handle(ClearErrorEvent event);
  // Bookmarks, theme and reload.
  Task<void> handle(LoadBookmarksEvent event);
  Task<void> handle(AddBookmarkEvent event);
  Task<void> handle(RemoveBookmarkEvent event);
  Task<void> handle(ReloadAllDataEvent event);
  Task<void> handle(ChangeThemeModeEvent event);
  // Archives.
  Task<void> handle(CompressToZipEvent event);
  Task<void> handle(ExtractArchiveEvent event);

  // The server's home folder, asked once per session.
  Task<std::string> homeFolder(std::string serverId);
  // A folder's listing, cancelled when the tab it is for (if any) navigates
  // elsewhere or closes, or its server is disconnected. A folder too large to
  // list whole gives the entries kept and a notice.
  struct Listed {
    ExplorerState::FileList files;
    std::optional<std::string> notice;
  };
  Task<Listed> listFolder(std::string serverId, std::string path, std::optional<std::string> tabId);
  // Lists the folder unless the latest cache holds it; a failed listing is
  // ignored and leaves the folder empty. False when the listing was
  // cancelled: what waited for it is no longer wanted.
  Task<bool> ensureDirectoryCached(std::string serverId, std::string path,
                                   std::optional<std::string> tabId = std::nullopt);
  // After a tab's navigation was cancelled: the loading status ends unless
  // another navigation of the tab is still waiting.
  void endCancelledNavigation(const std::string& tabId);
  // Whether a waiting or running transfer reads from or writes to the server.
  bool transfersInProgress(const std::string& serverId) const;
  // The latest tabs with the tab of that id replaced; unchanged when it is gone.
  ExplorerState::TabList replaceTab(const TabModel& tab) const;
  ExplorerState::TabList withTabLocked(const std::string& tabId) const;

  // One transfer to the queue per entry, with the explorer's callbacks.
  struct TransferTarget {
    std::string serverId;
    std::string tabId;
    std::string folder;
  };
  void queueRemoteTransfers(const std::vector<SftpFileModel>& files, const std::string& sourceServerId,
                            const std::string& sourceTabId, const TransferTarget& target);
  Task<void> queueLocalTransfers(std::vector<std::string> paths, TransferTarget target);
  // The entries that may be copied to target; sets errorMessage for the rest
  // (the folder they come from, or a folder into its own subtree).
  std::vector<SftpFileModel> copyableEntries(const std::vector<SftpFileModel>& files,
                                             const std::string& sourceServerId, const TransferTarget& target);
  AddTransferTaskEvent transferEvent(std::string sourcePath, std::string targetPath,
                                     std::string sourceServerId, const TransferTarget& target,
                                     std::string sourceTabId, bool isDirectory, bool releasesSource);
  void raiseRefreshTrigger();
  // An operation the user started: the error of the one before goes, so
  // that the same failure again is a change and is announced again.
  void startOperation();
  // Lists the tab's folder again after a change the explorer made.
  void refreshAfterChange(const std::string& tabId);
  static std::vector<std::shared_ptr<const Bookmark>> bookmarksFromJson(
      const std::vector<nlohmann::ordered_json>& objects);
  ExplorerState::BookmarkList withKnownBookmarks(ExplorerState::BookmarkList loaded) const;
  Task<void> changeStoredBookmarks(Task<std::vector<nlohmann::ordered_json>> change);
  // Sets errorMessage to what the store asks the user to be told, if anything.
  void showStoreNotice();
  Task<void> watchStoredData();
  std::weak_ptr<ExplorerBloc> weakSelf();

  std::shared_ptr<ServerSessions> sessions_;
  std::shared_ptr<RemoteFiles> files_;
  ListingCancels listings_;
  std::shared_ptr<TransferBloc> transfers_;
  StorageService storage_;
  std::unique_ptr<DataFolderWatcher> watcher_;
  int bookmarkChangesPending_ = 0;
  // Home folders by server id, while its session lasts.
  std::map<std::string, std::string> homeFolders_;
};

}  // namespace prellix
