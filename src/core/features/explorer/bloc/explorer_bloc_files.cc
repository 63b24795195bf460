// File operations, the clipboard, paste and drop.
#include <algorithm>
#include <utility>

#include "async/errors.h"
#include "async/executor.h"
#include "features/explorer/archive/archive_commands.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/bloc/explorer_bloc_support.h"
#include "features/explorer/files/local_file_operations.h"
#include "features/transfer/transfer_bloc.h"
#include "models/path_rules.h"

namespace prellix {

using explorer_support::comparablePath;
using explorer_support::entryName;
using explorer_support::isSameOrBelow;
using explorer_support::joinedPath;

// Carries out the explorer's file commands. Copying only records the entries in the clipboard;
// paste and drop filter them and hand them to the transfer queue, whose callbacks later unlock the
// source tab and list a folder again. Move, rename, delete and create act at once instead, through
// files_ for a server or through background work for the local disk, so the UI thread never waits
// on it. Their failures are caught and shown as errorMessage.
Task<void> ExplorerBloc::handle(CopyFilesEvent event) {
  auto clipboard = std::make_shared<const ClipboardData>(
      ClipboardData{std::move(event.files), {}, std::move(event.serverId), std::move(event.tabId)});
  emit(state().copyWith({.clipboard = std::move(clipboard)}));
  co_return;
}

Task<void> ExplorerBloc::handle(CopyLocalFilesEvent event) {
  // The remote entry list stays empty and the paths are filled; kLocalId stands for both the
  // source server and the source tab, as the local panel has neither.
  auto clipboard =
      std::make_shared<const ClipboardData>(ClipboardData{{}, std::move(event.paths), kLocalId, kLocalId});
  emit(state().copyWith({.clipboard = std::move(clipboard)}));
  co_return;
}

Task<void> ExplorerBloc::handle(ClearClipboardEvent) {
  emit(state().copyWith({.clearClipboard = true}));
  co_return;
}

// Filters only when source and target are the same server. Elsewhere equal paths name different
// folders, so the whole list passes unchanged. Refused entries do not hold back the others: a
// mixed selection is copied in part and still sets the error.
std::vector<SftpFileModel> ExplorerBloc::copyableEntries(const std::vector<SftpFileModel>& files,
                                                         const std::string& sourceServerId,
                                                         const TransferTarget& target) {
  if (target.serverId == kLocalId || target.serverId != sourceServerId) return files;
  std::vector<SftpFileModel> accepted;
  std::optional<std::string> refusal;
  for (const auto& file : files) {
    // Copying onto the folder an entry comes from would overwrite it with
    // itself; a folder into its own subtree would copy without end.
    if (file.isDirectory && isSameOrBelow(target.folder, file.path)) {
      // With the folder /srv/a, the target /srv/a/b starts with "/srv/a/" and is refused; /srv/ab
      // does not and goes on to the next test.
      refusal = kCopyIntoItself;
    } else if (comparablePath(archive::parentFolder(file.path)) == comparablePath(target.folder)) {
      // Both sides are normalised first, so a target spelled "/srv//a/" still matches the parent
      // /srv/a.
      refusal = kPasteIntoSameFolder;
    } else {
      accepted.push_back(file);
    }
  }
  // One message covers the whole call; when both reasons occur, that of the last refused entry
  // stands.
  if (refusal) emit(state().copyWith({.errorMessage = *refusal}));
  return accepted;
}

AddTransferTaskEvent ExplorerBloc::transferEvent(std::string sourcePath, std::string targetPath,
                                                 std::string sourceServerId, const TransferTarget& target,
                                                 std::string sourceTabId, bool isDirectory,
                                                 bool releasesSource) {
  // Read before sourceServerId is moved into the event below.
  const bool fromLocal = sourceServerId == kLocalId;
  const bool toLocal = target.serverId == kLocalId;
  AddTransferTaskEvent event;
  event.sourcePath = std::move(sourcePath);
  event.targetPath = std::move(targetPath);
  event.sourceServerId = std::move(sourceServerId);
  event.targetServerId = toLocal ? std::string(kLocalId) : target.serverId;
  event.sourceTabId = std::move(sourceTabId);
  event.targetTabId = target.tabId;
  // A local source is tested first, so local to local would count as an upload; paste and drop
  // rule that pair out before they get here.
  event.type = fromLocal ? TransferType::localToSftp
               : toLocal ? TransferType::sftpToLocal
                         : TransferType::sftpToSftp;
  event.isDirectory = isDirectory;
  // The queue keeps these callbacks; they must not keep the explorer alive.
  const std::weak_ptr<ExplorerBloc> self = weakSelf();
  // Set for remote sources, whose tab was locked beforehand. Local sources lock no tab and so have
  // nothing to release.
  if (releasesSource) {
    event.onSourceReleased = [self](const std::string& tabId) {
      if (auto bloc = self.lock()) bloc->unlockTab(tabId);
    };
  }
  event.onCompleted = [self](const std::string& tabId) {
    if (auto bloc = self.lock()) bloc->refreshAfterChange(tabId);
  };
  return event;
}

// Expects the caller to have locked sourceTabId already, since these transfers carry the callback
// that unlocks it.
void ExplorerBloc::queueRemoteTransfers(const std::vector<SftpFileModel>& files,
                                        const std::string& sourceServerId, const std::string& sourceTabId,
                                        const TransferTarget& target) {
  if (!transfers_) return;
  for (const auto& file : files) {
    transfers_->add(transferEvent(file.path, joinedPath(target.folder, file.name), sourceServerId, target,
                                  sourceTabId, file.isDirectory, true));
  }
}

// Takes its arguments by value: the coroutine reads them again after the wait, when the caller's
// objects need not exist any more.
Task<void> ExplorerBloc::queueLocalTransfers(std::vector<std::string> paths, TransferTarget target) {
  if (!transfers_ || paths.empty()) co_return;
  // Whether each path is a folder, asked off the UI thread (a stat can hang
  // on a network mount).
  auto probing = runInBackground([paths] {
    std::vector<char> result;
    for (const auto& path : paths) result.push_back(local_files::isDirectory(path) ? 1 : 0);
    return result;
  });
  const std::vector<char> folders = co_await std::move(probing);
  // folders[i] answers for paths[i]. Dropping "/home/u/docs/" on /srv gives the target /srv/docs,
  // because entryName ignores the trailing slash.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    transfers_->add(transferEvent(paths[i], joinedPath(target.folder, entryName(paths[i])), kLocalId, target,
                                  kLocalId, folders[i] != 0, false));
  }
}

Task<void> ExplorerBloc::handle(PasteFilesEvent event) {
  // Holding the shared pointer keeps the entries alive after the state lets go of the clipboard
  // below.
  const std::shared_ptr<const ClipboardData> clipboard = state().clipboard();
  if (!clipboard || !clipboard->hasContent()) co_return;
  startOperation();
  const TransferTarget target{event.serverId, event.tabId, event.targetPath};
  if (clipboard->isFromLocal()) {
    // Cleared before the wait, so a second paste arriving meanwhile finds nothing to queue again.
    emit(state().copyWith({.clearClipboard = true}));
    if (event.serverId != kLocalId) co_await queueLocalTransfers(clipboard->localPaths, target);
    co_return;
  }
  const std::vector<SftpFileModel> files =
      copyableEntries(clipboard->files, clipboard->sourceServerId, target);
  // Only transfers unlock a tab again, so lock it only when some are queued.
  if (files.empty()) {
    emit(state().copyWith({.clearClipboard = true}));
  } else {
    // Lock and clearing go out as one state change, and before queueing, so that no transfer can
    // release the tab before it is locked.
    emit(state().copyWith({.tabs = withTabLocked(clipboard->sourceTabId), .clearClipboard = true}));
  }
  queueRemoteTransfers(files, clipboard->sourceServerId, clipboard->sourceTabId, target);
}

Task<void> ExplorerBloc::handle(DropFilesEvent event) {
  const DragPayload& payload = event.payload;
  // A drop on the list it came from is ignored before startOperation, which leaves a standing
  // error in place.
  if (payload.tabId == event.tabId) co_return;
  startOperation();
  const std::string sourceServerId = payload.serverId.value_or(kLocalId);
  const TransferTarget target{event.serverId, event.tabId, event.targetPath};
  if (payload.type == DragPayload::kLocal) {
    if (event.serverId != kLocalId) co_await queueLocalTransfers(payload.paths, target);
    co_return;
  }
  const std::vector<SftpFileModel> files = copyableEntries(payload.files, sourceServerId, target);
  // Everything was refused and the message is already set; returning here keeps the source tab
  // unlocked.
  if (files.empty()) co_return;
  emit(state().copyWith({.tabs = withTabLocked(payload.tabId)}));
  queueRemoteTransfers(files, sourceServerId, payload.tabId, target);
}

Task<void> ExplorerBloc::handle(MoveFilesEvent event) {
  startOperation();
  // Checks the whole selection before touching anything, so one refused path means that nothing is
  // moved.
  for (const auto& path : event.paths) {
    if (isSameOrBelow(event.targetPath, path)) {
      emit(state().copyWith({.errorMessage = "Cannot move a folder into itself or its subdirectories."}));
      co_return;
    }
  }
  const bool fromLocal = event.sourceServerId == kLocalId;
  const bool toLocal = event.targetServerId == kLocalId;
  // Passes local to local, and remote to remote on one server, as both come down to a rename.
  if (fromLocal != toLocal || (!fromLocal && event.sourceServerId != event.targetServerId)) {
    emit(state().copyWith(
        {.errorMessage =
             "Cross-server moves are not supported directly yet. Please copy and delete instead."}));
    co_return;
  }
  try {
    // Renames run one after another; the first failure ends the loop, and entries moved before it
    // stay moved.
    for (const auto& path : event.paths) {
      std::string destination = joinedPath(event.targetPath, entryName(path));
      if (fromLocal) {
        auto renaming = runInBackground([path, destination] { local_files::rename(path, destination); });
        co_await std::move(renaming);
      } else {
        co_await files_->rename(event.sourceServerId, path, std::move(destination));
      }
    }
  } catch (...) {
    emit(state().copyWith({.errorMessage = "Failed to move: " + errorText(std::current_exception())}));
    co_return;
  }
  refreshAfterChange(event.sourceTabId);
  // A move within one tab asks for a single listing.
  if (event.targetTabId != event.sourceTabId) refreshAfterChange(event.targetTabId);
  raiseRefreshTrigger();
}

Task<void> ExplorerBloc::handle(RenameFileEvent event) {
  startOperation();
  // The name check throws inside the try, so a refused name is reported the same way as a failed
  // rename.
  try {
    // A name with a separator would move the entry elsewhere instead.
    if (!PathRules::isPlainName(event.newName)) throw std::runtime_error("Invalid name: " + event.newName);
    if (event.isLocal) {
      const std::string renamed = archive::joinPath(archive::parentFolder(event.path), event.newName);
      auto renaming = runInBackground([from = event.path, renamed] { local_files::rename(from, renamed); });
      co_await std::move(renaming);
    } else {
      // Replaces what follows the last slash: "/srv/a.txt" keeps "/srv/" and becomes "/srv/b.txt".
      // A path without a slash becomes the new name alone.
      const auto slash = event.path.rfind('/');
      std::string renamed =
          slash == std::string::npos ? event.newName : event.path.substr(0, slash + 1) + event.newName;
      co_await files_->rename(event.serverId, event.path, std::move(renamed));
    }
  } catch (...) {
    emit(state().copyWith({.errorMessage = "Failed to rename: " + errorText(std::current_exception())}));
    co_return;
  }
  refreshAfterChange(event.tabId);
  raiseRefreshTrigger();
}

Task<void> ExplorerBloc::handle(DeleteFilesEvent event) {
  // Guards the dereference of localPaths below.
  if (event.serverId == kLocalId && !event.localPaths) co_return;
  startOperation();
  if (event.serverId == kLocalId) {
    for (const auto& path : *event.localPaths) {
      try {
        auto deleting = runInBackground([path] { return local_files::deletePath(path); });
        co_await std::move(deleting);
      } catch (...) {
        // The others are still deleted; the message names the last failure.
        emit(state().copyWith(
            {.errorMessage = "Failed to delete " + path + ": " + errorText(std::current_exception())}));
      }
    }
  } else {
    // Unlike the local branch, one try spans the whole loop: the first failure leaves the
    // remaining entries alone.
    try {
      for (const auto& file : event.files) {
        if (file.isDirectory) {
          co_await files_->removeDirectory(event.serverId, file.path);
        } else {
          co_await files_->removeFile(event.serverId, file.path);
        }
      }
    } catch (...) {
      emit(state().copyWith({.errorMessage = "Failed to delete: " + errorText(std::current_exception())}));
      co_return;
    }
  }
  // Also reached after local failures, so the list shows what was deleted; a refresh of this kind
  // leaves the error standing.
  refreshAfterChange(event.tabId);
  raiseRefreshTrigger();
}

Task<void> ExplorerBloc::handle(CreateDirectoryEvent event) {
  startOperation();
  // Adds a slash only where the parent lacks one: "/" and "new" give "/new", "/srv" and "new" give
  // "/srv/new".
  const std::string path = event.parentPath + (event.parentPath.ends_with('/') ? "" : "/") + event.name;
  try {
    if (event.serverId == kLocalId) {
      auto creating = runInBackground([path] { local_files::createDirectories(path); });
      co_await std::move(creating);
    } else {
      co_await files_->createDirectory(event.serverId, path);
    }
  } catch (...) {
    emit(state().copyWith(
        {.errorMessage = "Failed to create directory: " + errorText(std::current_exception())}));
    co_return;
  }
  refreshAfterChange(event.tabId);
  raiseRefreshTrigger();
}

}  // namespace prellix
