/*
 * Checks the value types that hold the explorer's state: tabs, the state snapshot, the clipboard,
 * theme names and the event variant. Each test builds its own values and derives new ones through
 * calls such as navigateTo, goBack and copyWith, which return a new object and leave the source as
 * it was. Much of the checking concerns equality, since some fields are left out of it on purpose
 * and others compare by pointer, so two states can be equal while their contents differ. No event
 * is dispatched and no storage is touched, so the tests can run in any order.
 */
#include "features/explorer/bloc/explorer_state.h"

#include <gtest/gtest.h>

#include "features/explorer/bloc/explorer_event.h"

namespace prellix {
namespace {

// Takes the current path from the history, so path and index always agree. The index must lie
// inside the history, because operator[] does not check it.
TabModel tabWith(std::vector<std::string> history, int index) {
  // Copied before the history is moved in the next statement; reading it among the constructor
  // arguments could find the vector already emptied, as their evaluation order is not fixed.
  const std::string current = history[index];
  return TabModel("t1", "s1", "srv", current, false, std::move(history), index, TabType::sftp);
}

// The folder and name are joined with a slash, so the root is passed as an empty string: "" and
// "a" give "/a". Size and permissions are fixed, which leaves name, folder and the directory flag
// as the only ways two files can differ.
SftpFileModel file(const std::string& folder, const std::string& name, bool isDirectory = false) {
  return SftpFileModel(name, folder + "/" + name, 10, std::nullopt, isDirectory, "rw-r--r--");
}

TEST(TabModel, LocalTabConstant) {
  const TabModel& local = TabModel::local();
  EXPECT_EQ(local.tabId(), "__local__");
  EXPECT_EQ(local.serverId(), "__local__");
  EXPECT_EQ(local.title(), "Local");
  EXPECT_EQ(local.currentPath(), "/");
  EXPECT_FALSE(local.isLocked());
  EXPECT_EQ(local.history(), std::vector<std::string>{"/"});
  EXPECT_EQ(local.historyIndex(), 0);
  EXPECT_EQ(local.type(), TabType::local);
  EXPECT_FALSE(local.canGoForward());
  EXPECT_FALSE(local.canGoBack());
}

TEST(TabModel, NavigateDropsForwardEntries) {
  const TabModel tab = tabWith({"/", "/a", "/b"}, 1);
  // From index 1 the entries "/" and "/a" stay, "/b" is dropped and "/c" is appended, which puts
  // the index at 2.
  const TabModel moved = tab.navigateTo("/c");
  EXPECT_EQ(moved.history(), (std::vector<std::string>{"/", "/a", "/c"}));
  EXPECT_EQ(moved.historyIndex(), 2);
  EXPECT_EQ(moved.currentPath(), "/c");
  EXPECT_EQ(moved.title(), "srv");
  // The original is untouched.
  EXPECT_EQ(tab.history(), (std::vector<std::string>{"/", "/a", "/b"}));

  // Navigating to the path already shown adds no entry and also keeps the forward entry "/b".
  const TabModel same = tab.navigateTo("/a");
  EXPECT_EQ(same.history(), tab.history());
  EXPECT_EQ(same.historyIndex(), 1);
}

TEST(TabModel, BackAndForwardAtTheEdges) {
  struct Case {
    int index;
    std::string back, forward;
    int backIndex, forwardIndex;
  };
  // Steps past either end stay where they are: back from index 0 gives "/" at 0, and forward from
  // index 2 gives "/b" at 2.
  const Case cases[] = {{0, "/", "/a", 0, 1}, {1, "/", "/b", 0, 2}, {2, "/a", "/b", 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const TabModel tab = tabWith({"/", "/a", "/b"}, c.index);
    EXPECT_EQ(tab.goBack().currentPath(), c.back);
    EXPECT_EQ(tab.goBack().historyIndex(), c.backIndex);
    EXPECT_EQ(tab.goForward().currentPath(), c.forward);
    EXPECT_EQ(tab.goForward().historyIndex(), c.forwardIndex);
    // Moving back changes only the position; the entries stay, so forward can still reach them.
    EXPECT_EQ(tab.goBack().history(), tab.history());
  }
  EXPECT_FALSE(TabModel::sftp("x", "s", "t", "/").canGoForward());
}

// The two tabs differ in title and in the first history entry, yet are equal. The lock flag,
// history index and current path do count.
TEST(TabModel, EqualityIgnoresTitleAndHistoryEntries) {
  const TabModel a("t", "s", "one", "/b", false, {"/", "/b"}, 1, TabType::sftp);
  const TabModel b("t", "s", "two", "/b", false, {"/x", "/b"}, 1, TabType::sftp);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, a.copyWith({.isLocked = true}));
  EXPECT_NE(a, a.copyWith({.historyIndex = 0}));
  EXPECT_NE(a, a.copyWith({.currentPath = "/c"}));
}

TEST(ExplorerState, InitialState) {
  const ExplorerState state;
  EXPECT_EQ(state.status(), ExplorerStatus::initial);
  ASSERT_EQ(state.tabs().size(), 1u);
  EXPECT_EQ(state.tabs().front(), TabModel::local());
  EXPECT_EQ(state.activeTabId(), std::optional<std::string>("__local__"));
  EXPECT_EQ(state.activeTab().tabId(), "__local__");
  EXPECT_EQ(state.themeMode(), AppThemeMode::dark);
  EXPECT_EQ(state.refreshTrigger(), 0);
  EXPECT_FALSE(state.clipboard());
  EXPECT_FALSE(state.isProcessing());
  EXPECT_EQ(state, ExplorerState());
}

// An active id that matches no tab yields the local tab instead of failing, so activeTab() still
// has an answer when the id is stale.
TEST(ExplorerState, ActiveTabFallsBackToTheLocalTab) {
  const TabModel remote = TabModel::sftp("t1", "s1", "srv", "/");
  const ExplorerState state =
      ExplorerState().copyWith({.tabs = ExplorerState::TabList{TabModel::local(), remote}});
  EXPECT_EQ(state.copyWith({.activeTabId = "t1"}).activeTab().tabId(), "t1");
  EXPECT_EQ(state.copyWith({.activeTabId = "gone"}).activeTab().tabId(), "__local__");
}

// A field left out of copyWith keeps its value, so erasing one takes a separate flag. When a call
// passes both a new value and the flag, the flag wins and the field ends up empty.
TEST(ExplorerState, ClearFlagsWinOverValues) {
  const ExplorerState start = ExplorerState().copyWith({.connectingServerId = "s",
                                                        .clipboard = std::make_shared<const ClipboardData>(),
                                                        .errorMessage = "old",
                                                        .isProcessing = true,
                                                        .processingMessage = "busy"});
  const ExplorerState cleared = start.copyWith({.connectingServerId = "s2",
                                                .clipboard = std::make_shared<const ClipboardData>(),
                                                .errorMessage = "new",
                                                .processingMessage = "again",
                                                .clearConnectingId = true,
                                                .clearClipboard = true,
                                                .clearError = true,
                                                .clearProcessing = true});
  EXPECT_FALSE(cleared.connectingServerId());
  EXPECT_FALSE(cleared.clipboard());
  EXPECT_FALSE(cleared.errorMessage());
  EXPECT_FALSE(cleared.processingMessage());
  // clearProcessing removes only the message. The isProcessing flag stays true until it is set to
  // false itself.
  EXPECT_TRUE(cleared.isProcessing());
  // No value given: every field keeps its value.
  EXPECT_EQ(start.copyWith({}), start);
  EXPECT_EQ(start.copyWith({}).errorMessage(), std::optional<std::string>("old"));
}

TEST(ExplorerState, EqualityRules) {
  const ExplorerState base;
  // Clipboards compare by identity.
  const ClipboardData content{{}, {"/tmp/a"}, kLocalId, kLocalId};
  // Same content in two allocations, so only the pointer can tell them apart.
  const auto one = std::make_shared<const ClipboardData>(content);
  const auto two = std::make_shared<const ClipboardData>(content);
  EXPECT_EQ(base.copyWith({.clipboard = one}), base.copyWith({.clipboard = one}));
  EXPECT_NE(base.copyWith({.clipboard = one}), base.copyWith({.clipboard = two}));
  // Bookmarks compare by identity.
  const auto mark = std::make_shared<const Bookmark>("b1", "s1", "/srv", "host");
  const auto twin = std::make_shared<const Bookmark>("b1", "s1", "/srv", "host");
  EXPECT_EQ(base.copyWith({.bookmarks = ExplorerState::BookmarkList{mark}}),
            base.copyWith({.bookmarks = ExplorerState::BookmarkList{mark}}));
  EXPECT_NE(base.copyWith({.bookmarks = ExplorerState::BookmarkList{mark}}),
            base.copyWith({.bookmarks = ExplorerState::BookmarkList{twin}}));
  // Connections compare by their identifying fields only.
  ServerConnection a("id", "h", 22, "u", "label one", SshAuthMethod::password, "pw1");
  // Only the label and the password differ, so a state that changes nothing else compares equal to
  // the old one.
  ServerConnection b("id", "h", 22, "u", "label two", SshAuthMethod::password, "pw2");
  EXPECT_EQ(base.copyWith({.connections = ExplorerState::ConnectionList{a}}),
            base.copyWith({.connections = ExplorerState::ConnectionList{b}}));
  // A tab change that only rewrites history entries is no change.
  const TabModel t1("t", "s", "x", "/b", false, {"/", "/b"}, 1, TabType::sftp);
  const TabModel t2("t", "s", "x", "/b", false, {"/a", "/b"}, 1, TabType::sftp);
  EXPECT_EQ(base.copyWith({.tabs = ExplorerState::TabList{TabModel::local(), t1}}),
            base.copyWith({.tabs = ExplorerState::TabList{TabModel::local(), t2}}));
  // Listings compare by content.
  ExplorerState::DirectoryCache cacheA{{"s:/", ExplorerState::FileList{file("", "a")}}};
  // Built separately from cacheA, so equality here cannot come from shared storage.
  ExplorerState::DirectoryCache cacheB{{"s:/", ExplorerState::FileList{file("", "a")}}};
  ExplorerState::DirectoryCache cacheC{{"s:/", ExplorerState::FileList{file("", "b")}}};
  EXPECT_EQ(base.copyWith({.directoryCache = cacheA}), base.copyWith({.directoryCache = cacheB}));
  EXPECT_NE(base.copyWith({.directoryCache = cacheA}), base.copyWith({.directoryCache = cacheC}));
  EXPECT_NE(base, base.copyWith({.expandedNodes = ExplorerState::NodeSet{"s:/"}}));
  EXPECT_NE(base, base.copyWith({.errorMessage = "x"}));
}

TEST(ExplorerState, UnrelatedUpdatesShareTheCollections) {
  ExplorerState::DirectoryCache cache;
  for (int i = 0; i < 1000; ++i)
    cache.emplace(cacheKey("s", "/d" + std::to_string(i)), ExplorerState::FileList{});
  const ExplorerState state = ExplorerState().copyWith({.directoryCache = std::move(cache)});
  const ExplorerState next = state.copyWith({.errorMessage = "x", .refreshTrigger = 1});
  // sameAs looks at whether both states hold the same collection. An update to other fields must
  // hand it on, not copy a thousand listings.
  EXPECT_TRUE(next.sharedDirectoryCache().sameAs(state.sharedDirectoryCache()));
  EXPECT_TRUE(next.sharedTabs().sameAs(state.sharedTabs()));
  EXPECT_TRUE(next.sharedExpandedNodes().sameAs(state.sharedExpandedNodes()));
}

// Keys are the server id, a colon and the exact path, as in "s1:/srv". Paths are not normalised,
// so "/srv/" misses the entry for "/srv".
TEST(ExplorerState, CacheQueries) {
  const ExplorerState::FileList listing{file("/srv", "a"), file("/srv", "b", true)};
  const ExplorerState state = ExplorerState().copyWith(
      {.directoryCache = ExplorerState::DirectoryCache{{cacheKey("s1", "/srv"), listing}},
       .expandedNodes = ExplorerState::NodeSet{cacheKey("s1", "/srv")}});
  EXPECT_EQ(cacheKey("s1", "/"), "s1:/");
  EXPECT_EQ(state.childrenFor("s1", "/srv"), listing);
  EXPECT_TRUE(state.childrenFor("s1", "/srv/").empty());
  EXPECT_TRUE(state.childrenFor("s2", "/srv").empty());
  EXPECT_EQ(state.filesForTab(TabModel::sftp("t", "s1", "x", "/srv")), listing);
  // A folder that was not cached gives an empty list, the same result as a cached folder with no
  // files.
  EXPECT_TRUE(state.filesForTab(TabModel::sftp("t", "s1", "x", "/never")).empty());
  EXPECT_TRUE(state.isExpanded("s1", "/srv"));
  EXPECT_FALSE(state.isExpanded("s1", "/srv/"));
}

// Either list, files or paths, is enough to count as content.
TEST(ClipboardData, DerivedValues) {
  EXPECT_TRUE((ClipboardData{{}, {"/a"}, kLocalId, kLocalId}).isFromLocal());
  EXPECT_TRUE((ClipboardData{{}, {"/a"}, kLocalId, kLocalId}).hasContent());
  EXPECT_FALSE((ClipboardData{{}, {}, "s", "t"}).hasContent());
  EXPECT_FALSE((ClipboardData{{file("/", "x")}, {}, "s", "t"}).isFromLocal());
  EXPECT_TRUE((ClipboardData{{file("/", "x")}, {}, "s", "t"}).hasContent());
}

// Names match by exact case; an unknown one gives nullopt and leaves the fallback to the caller.
TEST(AppThemeMode, Names) {
  EXPECT_EQ(themeModeFromName("light"), AppThemeMode::light);
  EXPECT_EQ(themeModeFromName("dark"), AppThemeMode::dark);
  EXPECT_EQ(themeModeFromName("system"), AppThemeMode::system);
  EXPECT_EQ(themeModeFromName("Dark"), std::nullopt);
  EXPECT_STREQ(themeModeName(AppThemeMode::system), "system");
  // Pins the numeric value, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(AppThemeMode::system), 2);
}

// index() is the position in the variant's type list, so inserting an event shifts all those after
// it. The last of 34 alternatives has index 33.
TEST(ExplorerEvent, CatalogueOrder) {
  EXPECT_EQ(std::variant_size_v<ExplorerEvent>, 34u);
  EXPECT_EQ(ExplorerEvent(ConnectServerEvent{}).index(), 0u);
  EXPECT_EQ(ExplorerEvent(UnlockTabEvent{}).index(), 23u);
  EXPECT_EQ(ExplorerEvent(ExtractArchiveEvent{}).index(), 30u);
  EXPECT_EQ(ExplorerEvent(ClearErrorEvent{}).index(), 33u);
  const DragPayload local = DragPayload::local({"/a"});
  EXPECT_EQ(local.type, "local");
  EXPECT_EQ(local.tabId, "__local__");
}

}  // namespace
}  // namespace prellix
