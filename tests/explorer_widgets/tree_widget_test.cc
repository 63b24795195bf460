/*
 * Checks the directory tree of the sidebar, from the state down to the rows on screen. Folders get
 * into the tree either by a real listing over the loopback sshd or by a state published with a
 * hand-made directory cache. A folder's children become rows when its key is among the expanded
 * nodes and its listing is in the cache; cacheKey() of server and path is the key for both. Tests
 * compare that state with tree().rows(), the flat list in display order, and with the model of the
 * GTK view, which can lag behind the rows while a long list fills.
 */
#include "features/explorer/widgets/tree_widget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "features/explorer/explorer_sidebar.h"
#include "features/explorer/widgets/tab_bar_widget.h"
#include "support/glib_log_watch.h"
#include "widgets_fixture.h"

namespace prellix {
namespace {

using test::pumpUntil;
using test::SshdFixture;

struct TreeTest : test::WidgetsTest {
  DirectoryTreeWidget& tree() { return layout().sidebar().tree(); }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& row : tree().rows()) out.push_back(std::string(row.depth * 2, ' ') + row.label);
    return out;
  }
  // Searches by the raw path and skips server rows, so "/" is not found here. The index holds
  // until the rows next change, and a folder under a collapsed parent gives nullopt.
  std::optional<std::size_t> rowOf(const std::string& path) {
    const auto& rows = tree().rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].isServer && rows[i].path == path) return i;
    return std::nullopt;
  }
  // Expands the row of path (the server row for "/") and waits for its mark.
  void expand(const std::string& serverId, const std::string& path) {
    // Index 0 stands for the server's row, which is right as long as the tree shows a single
    // server.
    std::size_t index = 0;
    if (path != "/") {
      auto found = rowOf(path);
      // A failed assertion leaves this helper only; the calling test goes on.
      ASSERT_TRUE(found) << path;
      index = *found;
    }
    // This toggles, so the folder has to be collapsed beforehand: an expanded one would collapse
    // and the wait below would not be met.
    tree().toggleRow(index);
    pumpUntil([&] { return state().isExpanded(serverId, path); });
    test::settle();
  }
  // Expands each folder below the (expanded) root on the way down to path, path included.
  void expandDownTo(const std::string& serverId, const std::string& path) {
    // For "/a/b" the first slash after position 1 is at 2, so "/a" is expanded; from position 3
    // there is no further slash, so the whole path is expanded and the loop ends. Parents come
    // first because a child has no row until its parent is open.
    std::size_t start = 1;
    while (start < path.size()) {
      const std::size_t end = path.find('/', start);
      expand(serverId, path.substr(0, end));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
};

TEST_F(TreeTest, NoConnectionsThenTheServerRowCollapsed) {
  open();
  EXPECT_TRUE(tree().showsEmpty());
  EXPECT_TRUE(test::onScreen(test::find<Gtk::Label>(*window, "tree-empty-text")));
  EXPECT_EQ(test::find<Gtk::Label>(*window, "tree-empty-text").get_text(), "No connections");
  test::snapshot(*window, "tree_no_connections");

  const std::string serverId = connect();
  EXPECT_FALSE(tree().showsEmpty());
  // Connecting alone adds the server's row and nothing below it, even though the new tab has a
  // folder open.
  ASSERT_EQ(tree().rows().size(), 1u);
  EXPECT_TRUE(tree().rows()[0].isServer);
  EXPECT_FALSE(tree().rows()[0].expanded);
  EXPECT_EQ(tree().rows()[0].label, state().connections()[0].displayName);
  EXPECT_EQ(tree().view().get_model()->children().size(), 1u);
}

TEST_F(TreeTest, ExpandingListsTheRootAndShowsFoldersOnly) {
  auto& sshd = SshdFixture::shared();
  const std::string base = sshd.makeRemoteDir("tree-folders");
  // Made out of alphabetical order, so that the sorted result further down is the tree's doing.
  // Plain file calls are enough because the sshd serves this machine's own disk.
  for (const char* name : {"beta", "alpha", "gamma"}) mkdir((base + "/" + name).c_str(), 0755);
  for (const char* name : {"file.txt", "zz-file"}) std::ofstream(base + "/" + name) << "x";
  open();
  // The tab opens at base; the tree still starts from the root.
  const std::string serverId = connect(base);
  expand(serverId, "/");
  EXPECT_TRUE(state().directoryCache().count(cacheKey(serverId, "/")));
  std::size_t rootFolders = 0;
  // The root of the machine differs from place to place, so the expected number comes from the
  // listing itself; each folder adds true, which counts as 1.
  for (const auto& entry : state().childrenFor(serverId, "/")) rootFolders += entry.isDirectory;
  // One row for the server plus one for each folder in the root.
  ASSERT_EQ(tree().rows().size(), 1 + rootFolders);
  for (std::size_t i = 1; i < tree().rows().size(); ++i) {
    EXPECT_EQ(tree().rows()[i].depth, 1);
    EXPECT_FALSE(tree().rows()[i].isServer);
  }

  // Down to base, folder by folder; its files never show.
  expandDownTo(serverId, base);
  const auto baseRow = *rowOf(base);
  const auto& rows = tree().rows();
  // The base row and its three folders: with base at index 5 the children are at 6, 7 and 8, so
  // there are at least 9 rows.
  ASSERT_GE(rows.size(), baseRow + 4);
  const int depth = rows[baseRow].depth;
  std::vector<std::string> children;
  // Children follow their parent directly and lie deeper; the first row at the same depth or above
  // ends the subtree. The three folders are collapsed, so no grandchildren mix in.
  for (std::size_t i = baseRow + 1; i < rows.size() && rows[i].depth > depth; ++i)
    children.push_back(rows[i].label);
  EXPECT_EQ(children, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_TRUE(rows[baseRow].expanded);
  test::snapshot(*window, "tree_expanded");

  // Collapsing keeps the listing: expanding again lists nothing.
  tree().toggleRow(baseRow);
  pumpUntil([&] { return !state().isExpanded(serverId, base); });
  test::settle();
  EXPECT_FALSE(rowOf(base + "/alpha"));
  // Taken after the collapse and before the second expansion, so a difference in the check below
  // could come only from that expansion.
  const auto listing = state().sharedDirectoryCache();
  tree().toggleRow(*rowOf(base));
  pumpUntil([&] { return state().isExpanded(serverId, base); });
  EXPECT_TRUE(state().sharedDirectoryCache().sameAs(listing));
}

// Folder names are any bytes: the tree rows and the tab chip show U+FFFD for
// each bad byte, so GTK and Pango never log the raw text, while the rows keep
// the raw path that the listing uses.
TEST_F(TreeTest, FolderNamesThatAreNotUtf8AreShownReplaced) {
  auto& sshd = SshdFixture::shared();
  // The bytes 0xfe here and 0xff below never occur in UTF-8, but a Linux file system accepts them
  // in names.
  const std::string bad = sshd.makeRemoteDir("tree-bad-names") + "/dir\xfe";
  mkdir(bad.c_str(), 0755);
  mkdir((bad + "/inner\xff").c_str(), 0755);
  // Started before the window opens and the server is connected, so the first drawing of the tab
  // chip and of the rows is watched as well.
  test::GLibLogWatch logs;
  open();
  const std::string serverId = connect(bad);
  expand(serverId, "/");
  expandDownTo(serverId, bad);
  const auto inner = rowOf(bad + "/inner\xff");
  ASSERT_TRUE(inner);
  // The row's data keeps the raw byte, and the lookup just above relies on that too; the
  // replacement belongs to what is drawn.
  EXPECT_EQ(tree().rows()[*inner].label, "inner\xff");
  const auto chips = layout().tabBar().chips();
  ASSERT_FALSE(chips.empty());
  // The tab for the bad folder was opened last, so its chip is the last one.
  EXPECT_TRUE(chips.back()->text().ends_with(": dir\uFFFD")) << chips.back()->text();
  test::settle();
  EXPECT_TRUE(logs.messages().empty()) << ::testing::PrintToString(logs.messages());
}

// Puts a folder into the tree, deletes it on disk and then expands it: the listing fails, yet the
// row is marked expanded, has no children and no error is raised.
TEST_F(TreeTest, AFolderThatCannotBeListedExpandsEmpty) {
  auto& sshd = SshdFixture::shared();
  const std::string base = sshd.makeRemoteDir("tree-gone");
  mkdir((base + "/vanishing").c_str(), 0755);
  open();
  const std::string serverId = connect(base);
  // The tab's listing shows base's children; publish base as expanded so
  // that its row is in the tree without walking down from the root.
  publish({.expandedNodes = [&] {
    // Starts from a copy of the current set, because the published value takes the place of the
    // whole set.
    auto nodes = state().expandedNodes();
    nodes.insert(cacheKey(serverId, "/"));
    return nodes;
  }()});
  ExplorerState::DirectoryCache cache = state().directoryCache();
  // Files the folder directly under the root's key, so it becomes a first-level row although its
  // path is deeper. The label "gone" and the path "vanishing" differ on purpose of the lookup:
  // rowOf() goes by path.
  cache[cacheKey(serverId, "/")] =
      ExplorerState::FileList{SftpFileModel("gone", base + "/vanishing", 0, std::nullopt, true, "rwxr-xr-x")};
  publish({.directoryCache = cache});
  // Removed after the row exists and before it is expanded, so the row is there to toggle while
  // the server has nothing to list.
  rmdir((base + "/vanishing").c_str());
  ASSERT_TRUE(rowOf(base + "/vanishing"));
  expand(serverId, base + "/vanishing");
  EXPECT_TRUE(tree().rows()[*rowOf(base + "/vanishing")].expanded);
  // The server's row and the empty folder's row.
  EXPECT_EQ(tree().rows().size(), 2u);
  EXPECT_FALSE(state().errorMessage());
}

TEST_F(TreeTest, ARowOpensItsFolderByTheThreeWayRule) {
  auto& sshd = SshdFixture::shared();
  const std::string base = sshd.makeRemoteDir("tree-open");
  for (const char* name : {"one", "two"}) mkdir((base + "/" + name).c_str(), 0755);
  open();
  const std::string serverId = connect(base);
  // The folders of base as tree rows under the server.
  auto nodes = state().expandedNodes();
  nodes.insert(cacheKey(serverId, "/"));
  ExplorerState::DirectoryCache cache = state().directoryCache();
  // The listing of base is stored as if it were the root's. That puts "one" and "two" right under
  // the server, while their entries keep the real paths that a click opens.
  cache[cacheKey(serverId, "/")] = state().childrenFor(serverId, base);
  publish({.directoryCache = cache, .expandedNodes = nodes});
  // Tab 0 is the local one; tab 1 was opened by connecting.
  const std::string firstTab = state().tabs()[1].tabId();

  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string folder;
    std::size_t tabs;       // tabs after the click
    bool activeIsFirstTab;  // else a new tab is active
  };
  // The cases run in this order and build on each other: the second finds the tab at "one" and
  // moves it to "two", and the third closes that tab, so one local tab is left and the click
  // brings the count back to 2.
  const Case cases[] = {
      {"the active tab browses the server: it navigates", [] {}, base + "/one", 2, true},
      {"the server's tab is not active: it is selected and navigates",
       [&] { send(SelectTabEvent{kLocalId}, [&] { return state().activeTab().isLocal(); }); }, base + "/two",
       2, true},
      {"no tab of the server: a new tab opens there",
       [&] { send(CloseTabEvent{firstTab}, [&] { return state().tabs().size() == 1; }); }, base + "/one", 2,
       false},
  };
  for (const auto& c : cases) {
    c.setUp();
    // Looked up after the set-up, since a change of state may move the rows.
    const auto row = rowOf(c.folder);
    ASSERT_TRUE(row) << c.name;
    tree().tapRow(*row);
    pumpUntil([&] { return state().activeTab().currentPath() == c.folder; });
    test::settle();
    EXPECT_EQ(state().tabs().size(), c.tabs) << c.name;
    EXPECT_EQ(state().activeTab().serverId(), serverId) << c.name;
    EXPECT_EQ(state().activeTab().tabId() == firstTab, c.activeIsFirstTab) << c.name;
  }
  // A locked tab is selected but does not move.
  auto tabs = state().tabs();
  // After the third case tab 1 is the newly opened one, standing at "one", and no longer firstTab.
  const std::string lockedId = tabs[1].tabId();
  tabs[1] = tabs[1].copyWith({.isLocked = true});
  // The local tab is made active first, so that selecting the locked tab is a visible effect of
  // the click.
  publish({.tabs = tabs, .activeTabId = std::string(kLocalId)});
  tree().tapRow(*rowOf(base + "/two"));
  pumpUntil([&] { return state().activeTabId() == lockedId; });
  // Nothing signals that a navigation did not happen, so some time passes in which a wrong one
  // could arrive before the path is checked.
  test::pump(200);
  EXPECT_EQ(state().activeTab().currentPath(), base + "/one");
}

TEST_F(TreeTest, ReconnectIsOfferedOnlyWithoutTransfersAndDisconnectIsRefused) {
  open();
  const std::string serverId = connect();
  // The run behind this task stays open until the test ends it, which holds the server busy for
  // the checks that follow.
  transfers().add(AddTransferTaskEvent{"/etc/hostname", "/tmp/hostname", serverId, kLocalId,
                                       state().tabs()[1].tabId(), kLocalId, TransferType::sftpToLocal, false,
                                       nullptr, nullptr});
  pumpUntil([&] { return transfers().state().runningCount() == 1; });
  tree().openMenuAtRow(0);
  test::settle();
  EXPECT_TRUE(tree().serverMenu().get_visible());
  EXPECT_EQ(tree().menuServerId(), serverId);
  test::snapshotScreen(*window, "tree_server_menu_during_transfer");
  // The two items differ while a transfer runs: Reconnect is greyed out, whereas Disconnect can be
  // chosen and answers with an error message, leaving the connection in place.
  EXPECT_FALSE(tree().reconnectItem().get_sensitive());
  EXPECT_TRUE(tree().disconnectItem().get_sensitive());
  tree().disconnectItem().activate();
  pumpUntil([&] { return state().errorMessage().has_value(); });
  EXPECT_EQ(*state().errorMessage(),
            "Cannot disconnect: File transfers are still in progress for this server.");
  EXPECT_EQ(state().connections().size(), 1u);

  // The transfer ends while the menu is open: Reconnect comes back.
  tree().openMenuAtRow(0);
  test::settle();
  // Ends the transfer without closing the menu, so the item has to follow the queue's state while
  // it is open.
  services->executors->runs.back()->succeed();
  pumpUntil([&] { return transfers().state().runningCount() == 0; });
  test::settle();
  EXPECT_TRUE(tree().reconnectItem().get_sensitive());
  // The state may already be loaded when Reconnect is chosen, so the status alone could end the
  // wait at once. Requiring more than one further publish lets the reconnect get going first.
  const int before = services->published;
  tree().reconnectItem().activate();
  pumpUntil(
      [&] {
        return services->published > before + 1 && state().status() == ExplorerStatus::loaded &&
               !state().connectingServerId();
      },
      20000);
  EXPECT_FALSE(state().errorMessage());
  tree().serverMenu().popdown();
  // Disconnecting through the menu takes the server's row away.
  tree().openMenuAtRow(0);
  tree().disconnectItem().activate();
  // The same item that was refused above goes through now that no transfer is running.
  pumpUntil([&] { return state().connections().empty(); });
  test::settle();
  EXPECT_TRUE(tree().showsEmpty());
}

TEST_F(TreeTest, AStateChangesOnlyTheRowsItTouchesAndKeepsTheScroll) {
  open(1280, 500);
  const std::string serverId = connect();
  // Four hundred folders under the root, one of them with children of its own.
  ExplorerState::FileList root;
  // Zero-padded numbers make the order of names equal to the order of numbers: "dir000" up to
  // "dir399", well within the 16 bytes.
  for (int i = 0; i < 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "dir%03d", i);
    root.emplace_back(name, std::string("/") + name, 0, std::nullopt, true, "rwxr-xr-x");
  }
  ExplorerState::DirectoryCache cache = state().directoryCache();
  cache[cacheKey(serverId, "/")] = root;
  // The listing is in the cache but the folder is not among the expanded nodes, so it starts
  // collapsed. Of its two entries only the folder becomes a row.
  cache[cacheKey(serverId, "/dir200")] = ExplorerState::FileList{
      SftpFileModel("inner", "/dir200/inner", 0, std::nullopt, true, "rwxr-xr-x"),
      SftpFileModel("notes.txt", "/dir200/notes.txt", 10, std::nullopt, false, "rw-r--r--")};
  auto nodes = state().expandedNodes();
  nodes.insert(cacheKey(serverId, "/"));
  publish({.directoryCache = cache, .expandedNodes = nodes});
  ASSERT_EQ(tree().rows().size(), 401u);

  auto adjustment = tree().scroller().get_vadjustment();
  // Row 0 is the server, so row 200 is "dir199" at the top of the view, with "dir200" just below
  // it in sight.
  adjustment->set_value(200 * TreeRowRenderer::kRowHeight);
  test::settle();
  // Read back instead of assuming the value that was set, because a GTK adjustment clamps it to
  // its range.
  const double scrolled = adjustment->get_value();
  ASSERT_GT(scrolled, 0);

  struct Case {
    const char* name;
    std::function<void()> change;
    std::uint64_t writes;  // rows written by the change
    std::size_t rows;
  };
  // In order, since the last case collapses what the one before expanded. Expanding writes the row
  // of "dir200" and adds "inner", 2 writes and 402 rows; collapsing writes "dir200" again and
  // drops "inner", 1 write and 401 rows.
  const Case cases[] = {
      {"an error text touches no row", [&] { publish({.errorMessage = std::string("Failed to rename: x")}); },
       0, 401},
      {"another tab touches no row", [&] { publish({.activeTabId = std::string(kLocalId)}); }, 0, 401},
      {"expanding a folder writes it and its one folder", [&] { expand(serverId, "/dir200"); }, 2, 402},
      {"collapsing it writes it alone",
       [&] {
         tree().toggleRow(*rowOf("/dir200"));
         pumpUntil([&] { return !state().isExpanded(serverId, "/dir200"); });
         test::settle();
       },
       1, 401},
  };
  for (const auto& c : cases) {
    // The counter is a running total, so the difference is what this one change wrote.
    const auto before = tree().rowWrites();
    c.change();
    EXPECT_EQ(tree().rowWrites() - before, c.writes) << c.name;
    EXPECT_EQ(tree().rows().size(), c.rows) << c.name;
    // Compared exactly: rows added or removed below the top of the view must not shift it at all.
    EXPECT_EQ(adjustment->get_value(), scrolled) << c.name;
    EXPECT_EQ(tree().view().get_model()->children().size(), c.rows) << c.name;
  }
  test::snapshot(*window, "tree_long_scrolled");
}

// Thousands of new rows reach the view a slice per turn of the main loop;
// a change that arrives before the last slice finds every row in place.
TEST_F(TreeTest, ThousandsOfRowsFillBetweenFramesAndAChangeMidwayFindsThemAll) {
  open();
  // No connection is made here: the server exists only in the published state, with its listings
  // supplied by hand.
  const std::string serverId = "server-a";
  ExplorerState::FileList root;
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "dir%04d", i);
    root.emplace_back(name, std::string("/") + name, 0, std::nullopt, true, "rwxr-xr-x");
  }
  ExplorerState::DirectoryCache cache;
  cache[cacheKey(serverId, "/")] = root;
  // Known from the start but not expanded yet; the change midway adds innerKey to open it.
  cache[cacheKey(serverId, "/dir2500")] =
      ExplorerState::FileList{SftpFileModel("inner", "/dir2500/inner", 0, std::nullopt, true, "rwxr-xr-x")};
  const auto rootKey = cacheKey(serverId, "/");
  const auto innerKey = cacheKey(serverId, "/dir2500");
  // Counts what the GTK view holds, which grows slice by slice, while tree().rows() has its full
  // length at once.
  auto model = [&] { return tree().view().get_model()->children().size(); };

  // Left to the main loop, the list fills and the view takes all of it.
  publish({.connections = ExplorerState::ConnectionList{ServerConnection(serverId, "127.0.0.1", 22, "u")},
           .directoryCache = cache,
           .expandedNodes = ExplorerState::NodeSet{rootKey}});
  pumpUntil([&] { return !tree().filling(); });
  EXPECT_EQ(tree().rows().size(), 5001u);
  EXPECT_EQ(model(), 5001u);

  // Too many rows to insert one by one: refilled, and a change comes before the fill is done.
  bloc().publish(state().copyWith({.expandedNodes = ExplorerState::NodeSet{}}));
  // Collapsing takes effect within the publish itself, leaving the server's row. The test does not
  // pump the main loop from here until the final settle, so the fill below cannot finish by
  // itself.
  ASSERT_EQ(model(), 1u);
  const auto writes = tree().rowWrites();
  bloc().publish(state().copyWith({.expandedNodes = ExplorerState::NodeSet{rootKey}}));
  EXPECT_TRUE(tree().filling());
  EXPECT_EQ(tree().rows().size(), 5001u);
  // Arrives while the view is still short of rows. The pending fill has to be completed first, or
  // the place for the new row would not exist yet.
  bloc().publish(state().copyWith({.expandedNodes = ExplorerState::NodeSet{rootKey, innerKey}}));
  EXPECT_FALSE(tree().filling());
  EXPECT_EQ(model(), 5002u);
  // The server is row 0 and "dir0000" row 1, so "dir2500" is row 2501 and its child comes right
  // after it.
  EXPECT_EQ(tree().rows()[2502].label, "inner");
  EXPECT_EQ(tree().rowWrites() - writes, 5001u + 2u) << "each row written once, then the two that changed";
  // Lets the main loop turn once more: a slice left over from the interrupted fill would add rows
  // twice and raise the count above 5002.
  test::settle();
  EXPECT_EQ(model(), 5002u);
}

TEST_F(TreeTest, PointerArrowRowAndSecondaryClick) {
  open();
  const std::string serverId = connect("/tmp");
  auto& view = tree().view();
  Gdk::Rectangle cell;
  view.get_cell_area(Gtk::TreeModel::Path("0"), *view.get_column(0), cell);
  int wx = 0, wy = 0;
  // The cell area is given in the coordinates of the view's inner window, while the pointer
  // helpers take those of the widget, so it is converted before use.
  view.convert_bin_window_to_widget_coords(cell.get_x(), cell.get_y(), wx, wy);
  const int middleY = wy + cell.get_height() / 2;
  // The arrow expands.
  test::press(view, 1, wx + TreeRowRenderer::arrowStart(0) + 8, middleY);
  // Eight pixels into the arrow of a row at depth 0, the server's; deeper rows have their arrow
  // elsewhere.
  test::release(view, 1, wx + TreeRowRenderer::arrowStart(0) + 8, middleY);
  pumpUntil([&] { return state().isExpanded(serverId, "/"); });
  test::pump(250);
  test::snapshot(*window, "tree_server_expanded_by_arrow");
  // The row itself opens the server's root in its tab.
  const auto tabs = state().tabs().size();
  // At 120 pixels the pointer is past the arrow, on the row itself, so the click opens the folder
  // instead of toggling it.
  test::press(view, 1, wx + 120, middleY);
  test::release(view, 1, wx + 120, middleY);
  // The tab was opened at "/tmp", so arriving at "/" shows that the click navigated, and the
  // unchanged count shows that it reused the tab.
  pumpUntil([&] { return state().activeTab().currentPath() == "/"; });
  EXPECT_EQ(state().tabs().size(), tabs);
  // The secondary button opens the server menu at the pointer.
  test::press(view, 3, wx + 60, middleY);
  // The menu comes with the press; the button is released after the menu has been closed again.
  test::settle();
  EXPECT_TRUE(tree().serverMenu().get_visible());
  test::snapshotScreen(*window, "tree_server_menu");
  tree().serverMenu().popdown();
  test::release(view, 3, wx + 60, middleY);
}

}  // namespace
}  // namespace prellix
