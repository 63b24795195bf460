// Bookmarks, theme, reload, and the archive commands.
#include <nlohmann/json.hpp>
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

std::vector<std::shared_ptr<const Bookmark>> ExplorerBloc::bookmarksFromJson(
    const std::vector<nlohmann::ordered_json>& objects) {
  std::vector<std::shared_ptr<const Bookmark>> bookmarks;
  bookmarks.reserve(objects.size());
  for (const auto& object : objects)
    bookmarks.push_back(std::make_shared<const Bookmark>(Bookmark::fromJson(object)));
  return bookmarks;
}

Task<void> ExplorerBloc::saveBookmarkList(std::vector<std::shared_ptr<const Bookmark>> bookmarks) {
  std::vector<nlohmann::ordered_json> objects;
  objects.reserve(bookmarks.size());
  for (const auto& bookmark : bookmarks) objects.push_back(bookmark->toJson());
  co_await storage_.saveBookmarks(std::move(objects));
}

Task<void> ExplorerBloc::handle(LoadBookmarksEvent) {
  const std::vector<nlohmann::ordered_json> objects = co_await storage_.loadBookmarks();
  ExplorerState::BookmarkList bookmarks;
  try {
    bookmarks = bookmarksFromJson(objects);
  } catch (...) {
    // One damaged bookmark leaves the list as it was.
    co_return;
  }
  emit(state().copyWith({.bookmarks = std::move(bookmarks)}));
}

// Bookmark changes publish first and then save what they published: the
// store writes in call order, so changes that overlap while a save waits all
// end up in the file, and none works on a list another has replaced.
Task<void> ExplorerBloc::handle(AddBookmarkEvent event) {
  const ExplorerState::BookmarkList& current = state().bookmarks();
  for (const auto& bookmark : current) {
    if (bookmark->serverId == event.serverId && bookmark->path == event.path) co_return;
  }
  ExplorerState::BookmarkList bookmarks = current;
  bookmarks.push_back(std::make_shared<const Bookmark>(newUuid(), std::move(event.serverId),
                                                       std::move(event.path), std::move(event.host)));
  emit(state().copyWith({.bookmarks = bookmarks}));
  co_await saveBookmarkList(std::move(bookmarks));
}

Task<void> ExplorerBloc::handle(RemoveBookmarkEvent event) {
  ExplorerState::BookmarkList bookmarks;
  for (const auto& bookmark : state().bookmarks()) {
    if (bookmark->id != event.bookmarkId) bookmarks.push_back(bookmark);
  }
  emit(state().copyWith({.bookmarks = bookmarks}));
  co_await saveBookmarkList(std::move(bookmarks));
}

Task<void> ExplorerBloc::handle(ReloadAllDataEvent) {
  ExplorerState::ConnectionList saved = co_await storage_.loadConnections();
  const std::vector<nlohmann::ordered_json> objects = co_await storage_.loadBookmarks();
  ExplorerState::BookmarkList bookmarks;
  try {
    bookmarks = bookmarksFromJson(objects);
  } catch (...) {
    co_return;
  }
  emit(state().copyWith({.savedConnections = std::move(saved), .bookmarks = std::move(bookmarks)}));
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
