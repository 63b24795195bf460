// Bookmarks, theme, reload, and the archive commands.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

#include "async/errors.h"
#include "async/executor.h"
#include "async/glib_handles.h"
#include "features/explorer/archive/archive_commands.h"
#include "features/explorer/archive/local_compressor.h"
#include "features/explorer/archive/local_extractor.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/bloc/explorer_bloc_support.h"

namespace prellix {

namespace {

// How long the processing overlay is shown before the work starts, so that it
// is drawn first.
constexpr int kOverlayDelayMs = 300;

}  // namespace

// The store hands out valid bookmarks only; anything else is left out here
// too rather than costing the whole list.
std::vector<std::shared_ptr<const Bookmark>> ExplorerBloc::bookmarksFromJson(
    const std::vector<nlohmann::ordered_json>& objects) {
  std::vector<std::shared_ptr<const Bookmark>> bookmarks;
  bookmarks.reserve(objects.size());
  for (const auto& object : objects) {
    try {
      bookmarks.push_back(std::make_shared<const Bookmark>(Bookmark::fromJson(object)));
    } catch (const std::exception&) {
    }
  }
  return bookmarks;
}

// Bookmarks compare by identity: a stored list read again keeps the
// bookmarks the state already holds, so that reading an unchanged file
// publishes nothing.
ExplorerState::BookmarkList ExplorerBloc::withKnownBookmarks(ExplorerState::BookmarkList loaded) const {
  const auto& current = state().bookmarks();
  for (auto& bookmark : loaded) {
    for (const auto& known : current) {
      if (known->id == bookmark->id && known->serverId == bookmark->serverId &&
          known->path == bookmark->path && known->host == bookmark->host) {
        bookmark = known;
        break;
      }
    }
  }
  if (loaded.size() == current.size() && std::equal(loaded.begin(), loaded.end(), current.begin()))
    return current;
  return loaded;
}

void ExplorerBloc::showStoreNotice() {
  if (auto notice = storage_.takeNotice()) emit(state().copyWith({.errorMessage = std::move(*notice)}));
}

// Another window saves into the same files: whenever the saved servers or the
// bookmarks are replaced, they are read again.
Task<void> ExplorerBloc::watchStoredData() {
  if (watcher_) co_return;
  std::string folder;
  try {
    auto resolving = storage_.dataFolder();
    folder = co_await std::move(resolving);
  } catch (const std::exception&) {
    co_return;
  }
  if (watcher_ || isClosed()) co_return;
  watcher_ = std::make_unique<DataFolderWatcher>(folder, [weak = weakSelf()] {
    if (auto self = weak.lock()) self->add(ReloadAllDataEvent{});
  });
}

Task<void> ExplorerBloc::handle(LoadBookmarksEvent) {
  auto loading = storage_.loadBookmarks();
  const std::vector<nlohmann::ordered_json> objects = co_await std::move(loading);
  if (bookmarkChangesPending_ == 0)
    emit(state().copyWith({.bookmarks = withKnownBookmarks(bookmarksFromJson(objects))}));
  showStoreNotice();
  auto watching = watchStoredData();
  co_await std::move(watching);
}

// A bookmark change shows at once and is then made in the store, one record
// at a time, so that changes made meanwhile by another window survive. The
// store's list after the change replaces the shown one once no other change
// of ours is pending: the store makes them in call order, so the last to
// finish has seen them all.
Task<void> ExplorerBloc::changeStoredBookmarks(Task<std::vector<nlohmann::ordered_json>> change) {
  ++bookmarkChangesPending_;
  std::optional<std::vector<nlohmann::ordered_json>> stored;
  std::string failure;
  try {
    stored = co_await std::move(change);
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  --bookmarkChangesPending_;
  if (!stored) {
    emit(state().copyWith({.errorMessage = "Failed to save bookmarks: " + failure}));
  } else if (bookmarkChangesPending_ == 0) {
    emit(state().copyWith({.bookmarks = withKnownBookmarks(bookmarksFromJson(*stored))}));
  }
  showStoreNotice();
}

Task<void> ExplorerBloc::handle(AddBookmarkEvent event) {
  const ExplorerState::BookmarkList& current = state().bookmarks();
  for (const auto& bookmark : current) {
    if (bookmark->serverId == event.serverId && bookmark->path == event.path) co_return;
  }
  auto bookmark = std::make_shared<const Bookmark>(newUuid(), std::move(event.serverId),
                                                   std::move(event.path), std::move(event.host));
  ExplorerState::BookmarkList bookmarks = current;
  bookmarks.push_back(bookmark);
  emit(state().copyWith({.bookmarks = std::move(bookmarks)}));
  auto adding = storage_.addBookmark(bookmark->toJson());
  auto changing = changeStoredBookmarks(std::move(adding));
  co_await std::move(changing);
}

Task<void> ExplorerBloc::handle(RemoveBookmarkEvent event) {
  ExplorerState::BookmarkList bookmarks;
  for (const auto& bookmark : state().bookmarks()) {
    if (bookmark->id != event.bookmarkId) bookmarks.push_back(bookmark);
  }
  emit(state().copyWith({.bookmarks = std::move(bookmarks)}));
  auto removing = storage_.removeBookmark(event.bookmarkId);
  auto changing = changeStoredBookmarks(std::move(removing));
  co_await std::move(changing);
}

// After a restore, and whenever another window changed the saved servers or
// the bookmarks.
Task<void> ExplorerBloc::handle(ReloadAllDataEvent) {
  auto loadingServers = storage_.loadConnections();
  ExplorerState::ConnectionList saved = co_await std::move(loadingServers);
  auto loadingBookmarks = storage_.loadBookmarks();
  const std::vector<nlohmann::ordered_json> objects = co_await std::move(loadingBookmarks);
  ExplorerState::Changes changes{.savedConnections = std::move(saved)};
  // A pending change of ours brings the stored bookmarks when it ends.
  if (bookmarkChangesPending_ == 0) changes.bookmarks = withKnownBookmarks(bookmarksFromJson(objects));
  emit(state().copyWith(std::move(changes)));
  showStoreNotice();
}

Task<void> ExplorerBloc::handle(ChangeThemeModeEvent event) {
  // One read-modify-write step in the store, so another settings writer
  // cannot slip in between and lose its key.
  co_await storage_.updateSetting("theme_mode", themeModeName(event.themeMode));
  emit(state().copyWith({.themeMode = event.themeMode}));
}

Task<void> ExplorerBloc::handle(CompressToZipEvent event) {
  emit(state().copyWith(
      {.isProcessing = true, .processingMessage = "Compressing files...", .clearError = true}));
  co_await delay(kOverlayDelayMs);
  try {
    if (event.paths.empty()) throw std::runtime_error("Nothing to compress");
    const std::int64_t nowMs = archive::nowMilliseconds();
    if (event.isLocal) {
      auto compressing =
          runInBackground([paths = event.paths, nowMs] { return archive::compressLocally(paths, nowMs); });
      co_await std::move(compressing);
    } else {
      co_await sessions_->runCommand(event.serverId, archive::buildRemoteCompressCommand(event.paths, nowMs));
    }
  } catch (...) {
    emit(state().copyWith({.errorMessage = "Compression failed: " + errorText(std::current_exception()),
                           .isProcessing = false,
                           .clearProcessing = true}));
    co_return;
  }
  refreshAfterChange(event.tabId);
  emit(state().copyWith(
      {.isProcessing = false, .refreshTrigger = state().refreshTrigger() + 1, .clearProcessing = true}));
}

Task<void> ExplorerBloc::handle(ExtractArchiveEvent event) {
  emit(state().copyWith(
      {.isProcessing = true, .processingMessage = "Extracting archive...", .clearError = true}));
  co_await delay(kOverlayDelayMs);
  try {
    const std::string timestamp = archive::extractTimestamp();
    if (event.isLocal) {
      // Unpacked off the UI thread, one entry at a time: the window keeps
      // drawing and the archive is never held whole in memory.
      auto extracting =
          runInBackground([archivePath = event.archivePath, destination = event.destinationPath, timestamp] {
            return archive::extractLocally(archivePath, destination, timestamp);
          });
      co_await std::move(extracting);
    } else {
      co_await sessions_->runCommand(
          event.serverId,
          archive::buildRemoteExtractCommand(event.archivePath, event.destinationPath, timestamp));
    }
  } catch (...) {
    emit(state().copyWith({.errorMessage = "Extraction failed: " + errorText(std::current_exception()),
                           .isProcessing = false,
                           .clearProcessing = true}));
    co_return;
  }
  refreshAfterChange(event.tabId);
  emit(state().copyWith(
      {.isProcessing = false, .refreshTrigger = state().refreshTrigger() + 1, .clearProcessing = true}));
}

}  // namespace prellix
