#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "async/bloc.h"
#include "features/explorer/bloc/explorer_event.h"
#include "features/explorer/bloc/explorer_state.h"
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
// The services must outlive the bloc. Create it with std::make_shared.
class ExplorerBloc : public Bloc<ExplorerState, ExplorerEvent> {
 public:
  ExplorerBloc(SftpService& sftp, SshClientService& ssh, std::shared_ptr<TransferBloc> transfers,
               StorageService storage = StorageService());

  // Releases a tab that was locked as the source of transfers; the callback
  // the transfer queue calls when the tab's last pending transfer has ended.
  void unlockTab(const std::string& tabId);

  // Texts set in errorMessage by the refusals of paste and drop.
  static constexpr const char* kPasteIntoSameFolder =
      "Cannot paste items into the folder they were copied from.";
  static constexpr const char* kCopyIntoItself = "Cannot copy a folder into itself or its subdirectories.";

 private:
  // Sessions, tabs and navigation.
  Task<void> onConnectServer(ConnectServerEvent event);
  Task<void> onDisconnectServer(DisconnectServerEvent event);
  Task<void> onReconnectServer(ReconnectServerEvent event);
  Task<void> onLoadSavedConnections(LoadSavedConnectionsEvent event);
  Task<void> onRemoveSavedConnection(RemoveSavedConnectionEvent event);
  Task<void> onAddTab(AddTabEvent event);
  Task<void> onCloseTab(CloseTabEvent event);
  Task<void> onSelectTab(SelectTabEvent event);
  Task<void> onNavigateTo(NavigateToEvent event);
  Task<void> onNavigateBack(NavigateBackEvent event);
  Task<void> onNavigateForward(NavigateForwardEvent event);
  Task<void> onRefreshDirectory(RefreshDirectoryEvent event);
  Task<void> onExpandTreeNode(ExpandTreeNodeEvent event);
  Task<void> onCollapseTreeNode(CollapseTreeNodeEvent event);
  // File operations and the clipboard.
  Task<void> onCopyFiles(CopyFilesEvent event);
  Task<void> onCopyLocalFiles(CopyLocalFilesEvent event);
  Task<void> onPasteFiles(PasteFilesEvent event);
  Task<void> onDropFiles(DropFilesEvent event);
  Task<void> onClearClipboard(ClearClipboardEvent event);
  Task<void> onMoveFiles(MoveFilesEvent event);
  Task<void> onRenameFile(RenameFileEvent event);
  Task<void> onDeleteFiles(DeleteFilesEvent event);
  Task<void> onCreateDirectory(CreateDirectoryEvent event);
  Task<void> onUnlockTab(UnlockTabEvent event);
  // Bookmarks, theme and reload.
  Task<void> onLoadBookmarks(LoadBookmarksEvent event);
  Task<void> onAddBookmark(AddBookmarkEvent event);
  Task<void> onRemoveBookmark(RemoveBookmarkEvent event);
  Task<void> onReloadAllData(ReloadAllDataEvent event);
  Task<void> onChangeThemeMode(ChangeThemeModeEvent event);
  // Archives.
  Task<void> onCompressToZip(CompressToZipEvent event);
  Task<void> onExtractArchive(ExtractArchiveEvent event);

  // Lists the folder unless the latest cache holds it; a failed listing is
  // ignored and leaves the folder empty.
  Task<void> ensureDirectoryCached(std::string serverId, std::string path);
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
  static std::vector<std::shared_ptr<const Bookmark>> bookmarksFromJson(
      const std::vector<nlohmann::ordered_json>& objects);
  Task<void> saveBookmarkList(std::vector<std::shared_ptr<const Bookmark>> bookmarks);
  std::weak_ptr<ExplorerBloc> weakSelf();

  SftpService& sftp_;
  SshClientService& ssh_;
  std::shared_ptr<TransferBloc> transfers_;
  StorageService storage_;
};

}  // namespace prellix
