/*
 * Turns explorer events into new ExplorerState values, covering server connections, tabs, folder
 * navigation and the cache of remote listings. Handlers are coroutines that may overlap at each
 * co_await, so they read state() again after waiting and build on what is there then. Remote
 * folders are read through listFolder, which registers each listing in listings_ so that closing a
 * tab, moving on or disconnecting can cancel it. Results land in directoryCache under a key of
 * server and path, which the tabs and the tree share. Local tabs skip the listing and the cache.
 */
#include "features/explorer/bloc/explorer_bloc.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "async/errors.h"
#include "async/glib_handles.h"
#include "features/explorer/bloc/explorer_bloc_support.h"
#include "features/explorer/bloc/sftp_remote_files.h"
#include "features/explorer/bloc/ssh_server_sessions.h"
#include "features/transfer/transfer_bloc.h"
#include "ssh/listing_capped.h"
#include "ssh/ssh_error.h"

namespace prellix {

ExplorerBloc::ExplorerBloc(SftpService& sftp, SshClientService& ssh, std::shared_ptr<TransferBloc> transfers,
                           StorageService storage)
    : ExplorerBloc(std::make_shared<SshServerSessions>(ssh), std::make_shared<SftpRemoteFiles>(sftp),
                   std::move(transfers), std::move(storage)) {}

// Saved data arrives through events, so a new bloc shows the defaults of ExplorerState until their
// handlers emit.
ExplorerBloc::ExplorerBloc(std::shared_ptr<ServerSessions> sessions, std::shared_ptr<RemoteFiles> files,
                           std::shared_ptr<TransferBloc> transfers, StorageService storage)
    : Bloc(ExplorerState()),
      sessions_(std::move(sessions)),
      files_(std::move(files)),
      transfers_(std::move(transfers)),
      storage_(std::move(storage)) {
  add(LoadSavedConnectionsEvent{});
  add(LoadBookmarksEvent{});
}

void ExplorerBloc::unlockTab(const std::string& tabId) {
  add(UnlockTabEvent{tabId});
}

// Works only while a shared_ptr owns the bloc, so it must not be called from the constructor.
std::weak_ptr<ExplorerBloc> ExplorerBloc::weakSelf() {
  return std::static_pointer_cast<ExplorerBloc>(this->shared_from_this());
}

// Without a transfer bloc nothing counts as in progress, and disconnecting is allowed.
bool ExplorerBloc::transfersInProgress(const std::string& serverId) const {
  return transfers_ && transfers_->state().hasUnfinishedTaskFor(serverId);
}

// Works on a copy of the current tabs and leaves emitting to the caller. If the tab was closed
// during a wait, no id matches and the list comes back unchanged, so a late navigation cannot
// bring the tab back.
ExplorerState::TabList ExplorerBloc::replaceTab(const TabModel& tab) const {
  ExplorerState::TabList tabs = state().tabs();
  for (auto& existing : tabs) {
    // A tab locked while we waited stays locked: its transfers still need it.
    if (existing.tabId() == tab.tabId()) existing = tab.copyWith({.isLocked = existing.isLocked()});
  }
  return tabs;
}

// Returns a changed copy; the lock takes effect only once the caller emits it.
ExplorerState::TabList ExplorerBloc::withTabLocked(const std::string& tabId) const {
  ExplorerState::TabList tabs = state().tabs();
  for (auto& tab : tabs) {
    if (tab.tabId() == tabId) tab = tab.copyWith({.isLocked = true});
  }
  return tabs;
}

// Clears the message of the previous operation, and emits nothing when there is none.
void ExplorerBloc::startOperation() {
  if (state().errorMessage()) emit(state().copyWith({.clearError = true}));
}

// The true flag marks the refresh as a follow-up, which keeps it from clearing an error message
// that the change itself has just set.
void ExplorerBloc::refreshAfterChange(const std::string& tabId) {
  add(RefreshDirectoryEvent{tabId, true});
}

// Local contents are not held in directoryCache, so the rising counter is what makes the new state
// differ from the old one.
void ExplorerBloc::raiseRefreshTrigger() {
  emit(state().copyWith({.refreshTrigger = state().refreshTrigger() + 1}));
}

// Gives one folder's entries, or throws. A listing cut off at its limit counts as success: the
// entries read so far are returned together with a notice to show. Parameters are taken by value
// because the coroutine outlives the caller's temporaries.
Task<ExplorerBloc::Listed> ExplorerBloc::listFolder(std::string serverId, std::string path,
                                                    std::optional<std::string> tabId) {
  const ListingCancels::Ticket ticket = listings_.begin(serverId, std::move(tabId));
  Listed listed;
  try {
    auto listing = files_->listDirectory(serverId, path, ticket.token);
    listed.files = co_await std::move(listing);
  } catch (const ListingCapped& capped) {
    listed.files = capped.entries();
    listed.notice = capped.what();
  } catch (...) {
    // The ticket has to end on failure too, or the tab would still count as waiting. The rethrow
    // keeps the exception type, by which callers tell a cancelled listing from a failed one.
    listings_.end(ticket.id);
    throw;
  }
  listings_.end(ticket.id);
  co_return listed;
}

// Returns false only when the listing was cancelled, which tells navigation to stop. Cached,
// freshly listed and failed folders all return true. A failure stores nothing, so the next visit
// asks the server again.
Task<bool> ExplorerBloc::ensureDirectoryCached(std::string serverId, std::string path,
                                               std::optional<std::string> tabId) {
  std::string key = cacheKey(serverId, path);
  if (state().directoryCache().contains(key)) co_return true;
  Listed listed;
  try {
    auto listing = listFolder(serverId, path, std::move(tabId));
    listed = co_await std::move(listing);
  } catch (const OperationCancelled&) {
    co_return false;
  } catch (...) {
    // The folder shows as empty; navigation goes on.
    co_return true;
  }
  // Copied after the wait, so listings cached by other handlers in the meantime are kept.
  ExplorerState::DirectoryCache cache = state().directoryCache();
  cache.insert_or_assign(std::move(key), Shared<ExplorerState::FileList>(std::move(listed.files)));
  emit(state().copyWith({.directoryCache = std::move(cache), .errorMessage = std::move(listed.notice)}));
  co_return true;
}

// A cancelled navigation has usually been overtaken by a newer one on the same tab, whose listing
// still needs the loading status. Only when the tab waits for nothing more is the status set back.
void ExplorerBloc::endCancelledNavigation(const std::string& tabId) {
  if (!listings_.tabWaits(tabId)) emit(state().copyWith({.status = ExplorerStatus::loaded}));
}

// Connects, stores the connection and lists the first folder before a tab appears, so a failure at
// one of these steps adds no tab. A server that is already connected gets another tab under its
// existing id.
Task<void> ExplorerBloc::handle(ConnectServerEvent event) {
  const auto& connected = state().connections();
  const auto existing = std::find_if(connected.begin(), connected.end(), [&](const ServerConnection& server) {
    return server.isSameServerAs(event.connection);
  });
  const bool isNew = existing == connected.end();
  // Held by value because the state that existing points into may be replaced by the emit below
  // and during the waits.
  const ServerConnection server = isNew ? event.connection : *existing;

  emit(state().copyWith(
      {.status = ExplorerStatus::loading, .connectingServerId = event.connection.id, .clearError = true}));
  try {
    co_await sessions_->connect(server);
    co_await storage_.saveConnection(server);
    ExplorerState::ConnectionList saved = co_await storage_.loadConnections();
    const std::string path = event.initialPath.value_or("/");
    auto first = listFolder(server.id, path, std::nullopt);
    Listed firstListing = co_await std::move(first);
    ExplorerState::FileList listing = std::move(firstListing.files);

    const TabModel tab = TabModel::sftp(newUuid(), server.id, server.displayName, path);
    const ExplorerState& latest = state();
    ExplorerState::ConnectionList connections = latest.connections();
    // Two overlapping connects of one new server must not list it twice.
    const bool listed = std::any_of(connections.begin(), connections.end(),
                                    [&](const ServerConnection& other) { return other.id == server.id; });
    if (isNew && !listed) connections.push_back(server);
    ExplorerState::TabList tabs = latest.tabs();
    tabs.push_back(tab);
    ExplorerState::DirectoryCache cache = latest.directoryCache();
    cache.insert_or_assign(cacheKey(server.id, path), Shared<ExplorerState::FileList>(std::move(listing)));
    // Tab, listing and active id go out in one emit, so the new tab is not shown without its
    // contents. An unchanged connection list is passed on as the shared one instead of a copy.
    emit(latest.copyWith(
        {.status = ExplorerStatus::loaded,
         .connections = isNew && !listed ? Shared(std::move(connections)) : latest.sharedConnections(),
         .savedConnections = std::move(saved),
         .tabs = std::move(tabs),
         .activeTabId = tab.tabId(),
         .directoryCache = std::move(cache),
         .errorMessage = std::move(firstListing.notice),
         .clearConnectingId = true}));
  } catch (...) {
    emit(state().copyWith({.status = ExplorerStatus::error,
                           .errorMessage = "Connection failed: " + errorText(std::current_exception()),
                           .clearConnectingId = true}));
  }
}

Task<void> ExplorerBloc::handle(DisconnectServerEvent event) {
  startOperation();
  if (transfersInProgress(event.serverId)) {
    emit(state().copyWith(
        {.errorMessage = "Cannot disconnect: File transfers are still in progress for this server."}));
    co_return;
  }
  // Waiting listings are cancelled before their session goes away. The remembered home folder is
  // dropped too, so a later session asks for it again.
  listings_.cancelServer(event.serverId);
  sessions_->disconnect(event.serverId);
  homeFolders_.erase(event.serverId);
  const ExplorerState& latest = state();
  ExplorerState::ConnectionList connections;
  for (const auto& server : latest.connections()) {
    if (server.id != event.serverId) connections.push_back(server);
  }
  ExplorerState::TabList tabs;
  for (const auto& tab : latest.tabs()) {
    if (tab.isLocal() || tab.serverId() != event.serverId) tabs.push_back(tab);
  }
  // Needs at least one tab left over. Local tabs provide it, since they are kept here and
  // CloseTabEvent refuses to close them. With tabs L, A1, A2, B and A1 active, disconnecting A
  // leaves L and B and makes B active; had L been active, it would stay so.
  std::string active = tabs.back().tabId();
  if (latest.activeTabId()) {
    for (const auto& tab : tabs) {
      if (tab.tabId() == *latest.activeTabId()) active = tab.tabId();
    }
  }
  emit(latest.copyWith(
      {.connections = std::move(connections), .tabs = std::move(tabs), .activeTabId = active}));
}

Task<void> ExplorerBloc::handle(ReconnectServerEvent event) {
  startOperation();
  if (transfersInProgress(event.serverId)) {
    emit(state().copyWith(
        {.errorMessage = "Cannot reconnect: File transfers are still in progress for this server."}));
    co_return;
  }
  // The connected list is searched before the saved one and the first match wins. It is copied, as
  // the emits and waits below may replace both lists. An id found in neither ends the handler
  // quietly.
  std::optional<ServerConnection> server;
  for (const auto* list : {&state().connections(), &state().savedConnections()}) {
    for (const auto& candidate : *list) {
      if (!server && candidate.id == event.serverId) server = candidate;
    }
  }
  if (!server) co_return;

  emit(state().copyWith(
      {.status = ExplorerStatus::loading, .connectingServerId = event.serverId, .clearError = true}));
  try {
    // Same order as when disconnecting, but the tabs stay open, even when the new connection
    // fails.
    listings_.cancelServer(event.serverId);
    sessions_->disconnect(event.serverId);
    homeFolders_.erase(event.serverId);
    co_await sessions_->connect(*server);
  } catch (...) {
    emit(state().copyWith({.status = ExplorerStatus::error,
                           .errorMessage = "Reconnection failed: " + errorText(std::current_exception()),
                           .clearConnectingId = true}));
    co_return;
  }
  // Their listings may date from the old session, so each remote tab of this server is read again.
  for (const auto& tab : state().tabs()) {
    if (!tab.isLocal() && tab.serverId() == event.serverId) refreshAfterChange(tab.tabId());
  }
  emit(state().copyWith({.status = ExplorerStatus::loaded, .clearConnectingId = true}));
}

Task<void> ExplorerBloc::handle(LoadSavedConnectionsEvent) {
  ExplorerState::ConnectionList saved = co_await storage_.loadConnections();
  const nlohmann::ordered_json settings = co_await storage_.loadSettings();
  // Dark is the fallback for settings that are not an object, a missing or non-text value and an
  // unknown name.
  AppThemeMode theme = AppThemeMode::dark;
  if (settings.is_object()) {
    const auto found = settings.find("theme_mode");
    if (found != settings.end() && found->is_string()) {
      theme = themeModeFromName(found->get<std::string>()).value_or(AppThemeMode::dark);
    }
  }
  emit(state().copyWith({.savedConnections = std::move(saved), .themeMode = theme}));
}

// The list is loaded again after the removal, so the state shows what storage really holds.
Task<void> ExplorerBloc::handle(RemoveSavedConnectionEvent event) {
  co_await storage_.removeConnection(event.connectionId);
  ExplorerState::ConnectionList saved = co_await storage_.loadConnections();
  emit(state().copyWith({.savedConnections = std::move(saved)}));
}

Task<void> ExplorerBloc::handle(AddTabEvent event) {
  const ServerConnection* server = nullptr;
  for (const auto& candidate : state().connections()) {
    if (!server && candidate.id == event.serverId) server = &candidate;
  }
  if (!server) co_return;
  // Built before the wait, because server points into the state and may not outlive it. The
  // listing below carries no tab id, as the tab is not in the state yet.
  const TabModel tab = TabModel::sftp(newUuid(), event.serverId, server->displayName, event.path);
  co_await ensureDirectoryCached(event.serverId, event.path);
  ExplorerState::TabList tabs = state().tabs();
  tabs.push_back(tab);
  emit(state().copyWith({.tabs = std::move(tabs), .activeTabId = tab.tabId()}));
}

Task<void> ExplorerBloc::handle(CloseTabEvent event) {
  const TabModel* tab = state().tabById(event.tabId);
  if (!tab || tab->isLocal() || tab->isLocked()) co_return;
  // Ends the tab's waiting listing, so a navigation in flight stops instead of finishing for a
  // closed tab.
  listings_.cancelTab(event.tabId);
  ExplorerState::TabList tabs;
  for (const auto& other : state().tabs()) {
    if (other.tabId() != event.tabId) tabs.push_back(other);
  }
  const bool wasActive = state().activeTabId() == event.tabId;
  // Left empty when another tab is active, which keeps the current choice. Closing the active tab
  // selects the last one: with L, A, B, C and A active, C follows.
  std::optional<std::string> active;
  if (wasActive) active = tabs.back().tabId();
  emit(state().copyWith({.tabs = std::move(tabs), .activeTabId = std::move(active)}));
}

Task<void> ExplorerBloc::handle(SelectTabEvent event) {
  emit(state().copyWith({.activeTabId = event.tabId}));
  co_return;
}

Task<void> ExplorerBloc::handle(NavigateToEvent event) {
  const TabModel* found = state().tabById(event.tabId);
  if (!found || found->isLocked()) co_return;
  // A copy, since found points into a state that the next emit replaces.
  const TabModel tab = *found;
  if (!tab.isLocal()) {
    emit(state().copyWith({.status = ExplorerStatus::loading}));
    // The folder the tab was still waiting for is left behind.
    listings_.cancelTab(tab.tabId());
    // The cancel above must come first; after this call has registered its listing, it would
    // cancel the new one. A false result leaves the tab on its old path with its history
    // untouched.
    if (!co_await ensureDirectoryCached(tab.serverId(), event.path, tab.tabId())) {
      endCancelledNavigation(tab.tabId());
      co_return;
    }
  }
  const TabModel moved = tab.navigateTo(event.path);
  emit(state().copyWith({.status = ExplorerStatus::loaded, .tabs = replaceTab(moved)}));
}

// The step back is worked out on a copy and emitted only after the folder is available, so a
// cancelled listing leaves path and history as they were.
Task<void> ExplorerBloc::handle(NavigateBackEvent event) {
  const TabModel* found = state().tabById(event.tabId);
  if (!found || found->isLocked() || !found->canGoBack()) co_return;
  const TabModel moved = found->goBack();
  if (!moved.isLocal()) {
    listings_.cancelTab(moved.tabId());
    if (!co_await ensureDirectoryCached(moved.serverId(), moved.currentPath(), moved.tabId())) co_return;
  }
  emit(state().copyWith({.tabs = replaceTab(moved)}));
}

// Mirrors going back, with the same rule that the tab moves only after the wait.
Task<void> ExplorerBloc::handle(NavigateForwardEvent event) {
  const TabModel* found = state().tabById(event.tabId);
  if (!found || found->isLocked() || !found->canGoForward()) co_return;
  const TabModel moved = found->goForward();
  if (!moved.isLocal()) {
    listings_.cancelTab(moved.tabId());
    if (!co_await ensureDirectoryCached(moved.serverId(), moved.currentPath(), moved.tabId())) co_return;
  }
  emit(state().copyWith({.tabs = replaceTab(moved)}));
}

// Reads the tab's current folder again, past the cache. An unknown tab id falls back to the first
// tab, so the tab list must not be empty.
Task<void> ExplorerBloc::handle(RefreshDirectoryEvent event) {
  const TabModel* found = state().tabById(event.tabId);
  const TabModel tab = found ? *found : state().tabs().front();
  if (!event.afterChange) startOperation();
  if (tab.isLocal()) {
    raiseRefreshTrigger();
    co_return;
  }
  const std::string key = cacheKey(tab.serverId(), tab.currentPath());
  ExplorerState::DirectoryCache cache = state().directoryCache();
  std::optional<Shared<ExplorerState::FileList>> previous;
  // Kept so the old listing can be put back after a failure or a cancel. With the entry removed
  // from the cache, a navigation to this folder during the wait lists it afresh instead of finding
  // the old contents.
  if (const auto it = cache.find(key); it != cache.end()) previous = it->second;
  cache.erase(key);
  emit(state().copyWith({.directoryCache = std::move(cache)}));
  std::optional<std::string> failure;
  listings_.cancelTab(tab.tabId());
  bool cancelled = false;
  try {
    auto listing = listFolder(tab.serverId(), tab.currentPath(), tab.tabId());
    Listed listed = co_await std::move(listing);
    // Taken again after the wait; the earlier copy would undo changes other handlers made to the
    // cache.
    ExplorerState::DirectoryCache latest = state().directoryCache();
    latest.insert_or_assign(key, Shared<ExplorerState::FileList>(std::move(listed.files)));
    emit(state().copyWith({.directoryCache = std::move(latest), .errorMessage = std::move(listed.notice)}));
  } catch (const OperationCancelled&) {
    cancelled = true;
  } catch (...) {
    failure = "Failed to refresh: " + errorText(std::current_exception());
  }
  if (cancelled) {
    // Nobody waits for this folder any more; what was shown before stays.
    ExplorerState::DirectoryCache latest = state().directoryCache();
    // A listing stored by another handler during the wait is newer than previous and must not be
    // overwritten.
    if (previous && !latest.contains(key)) latest.insert_or_assign(key, *previous);
    emit(state().copyWith({.directoryCache = std::move(latest)}));
    co_return;
  }
  if (failure) {
    // A failed listing is no empty folder: the previous listing stays and the
    // failure is shown (the server may have gone, or the folder with it).
    ExplorerState::DirectoryCache latest = state().directoryCache();
    if (previous && !latest.contains(key)) latest.insert_or_assign(key, *previous);
    emit(state().copyWith({.directoryCache = std::move(latest), .errorMessage = std::move(failure)}));
  }
  // Reached after success and after failure alike, so a failed refresh also leaves the loading
  // status. A cancelled one has returned above.
  emit(state().copyWith({.status = ExplorerStatus::loaded, .refreshTrigger = state().refreshTrigger() + 1}));
}

// Asks the server once and remembers the answer until the server is disconnected or reconnected. A
// failed request throws before the insert, so it is not remembered.
Task<std::string> ExplorerBloc::homeFolder(std::string serverId) {
  if (const auto known = homeFolders_.find(serverId); known != homeFolders_.end()) co_return known->second;
  // An SFTP server starts a session in the account's home folder.
  std::string home = co_await files_->realPath(serverId, ".");
  homeFolders_.insert_or_assign(serverId, home);
  co_return home;
}

Task<void> ExplorerBloc::handle(GoHomeEvent event) {
  const TabModel* found = state().tabById(event.tabId);
  if (!found || found->isLocal() || found->isLocked()) co_return;
  startOperation();
  std::string home;
  try {
    home = co_await homeFolder(found->serverId());
  } catch (...) {
    emit(state().copyWith(
        {.errorMessage = "Failed to open the home folder: " + errorText(std::current_exception())}));
    co_return;
  }
  // The navigation handler looks the tab up again by id, so a tab closed or locked while the home
  // folder was being fetched is left alone.
  auto navigating = handle(NavigateToEvent{event.tabId, std::move(home)});
  co_await std::move(navigating);
}

Task<void> ExplorerBloc::handle(OpenLinkEvent event) {
  const TabModel* found = state().tabById(event.tabId);
  if (!found || found->isLocal() || found->isLocked()) co_return;
  const std::string serverId = found->serverId();
  std::string target;
  try {
    target = co_await files_->realPath(serverId, event.path);
    const bool folder = co_await files_->isFolder(serverId, target);
    if (!folder) co_return;
  } catch (...) {
    // A link that leads nowhere stays a file that is only selected.
    co_return;
  }
  auto navigating = handle(NavigateToEvent{event.tabId, std::move(target)});
  co_await std::move(navigating);
}

// The node is marked as expanded even when its listing failed, and then shows no children. Its key
// is the one used for the cache, which ties the node to its listing.
Task<void> ExplorerBloc::handle(ExpandTreeNodeEvent event) {
  co_await ensureDirectoryCached(event.serverId, event.path);
  ExplorerState::NodeSet nodes = state().expandedNodes();
  nodes.insert(cacheKey(event.serverId, event.path));
  emit(state().copyWith({.expandedNodes = std::move(nodes)}));
}

// Only the mark is removed. The listing stays cached, so expanding the node again needs no
// request.
Task<void> ExplorerBloc::handle(CollapseTreeNodeEvent event) {
  ExplorerState::NodeSet nodes = state().expandedNodes();
  nodes.erase(cacheKey(event.serverId, event.path));
  emit(state().copyWith({.expandedNodes = std::move(nodes)}));
  co_return;
}

Task<void> ExplorerBloc::handle(ClearErrorEvent) {
  emit(state().copyWith({.clearError = true}));
  co_return;
}

// An id that matches no tab changes nothing, so a late unlock for a tab that is gone does no harm.
Task<void> ExplorerBloc::handle(UnlockTabEvent event) {
  ExplorerState::TabList tabs = state().tabs();
  for (auto& tab : tabs) {
    if (tab.tabId() == event.tabId) tab = tab.copyWith({.isLocked = false});
  }
  emit(state().copyWith({.tabs = std::move(tabs)}));
  co_return;
}

}  // namespace prellix
