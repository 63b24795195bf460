/*
 * Drives the row of tab chips in a real GTK window and compares what it shows with the explorer's
 * state. One test checks label text and colour as plain functions; the others call open() first,
 * then either publish a made-up state or send events, clicks and keys. Input takes effect through
 * the main loop, so the tests run it with pumpUntil, settle or pump before they read state() or
 * the widgets. Chips stand in the order of the tabs, with the local one first, so an index serves
 * for both.
 */
#include <filesystem>

#include "features/explorer/widgets/tab_bar_widget.h"
#include "features/explorer/widgets/tab_label.h"
#include "widgets_fixture.h"

namespace prellix {
namespace {

using test::pumpUntil;

TabModel sftpTab(const std::string& id, const std::string& title, const std::string& path,
                 bool locked = false) {
  // The server id is derived from the title: "web" gives "server-web", which a published
  // connection must match to belong to this tab.
  return TabModel(id, "server-" + title, title, path, locked, {path}, 0, TabType::sftp);
}
TabModel localTab(const std::string& path) {
  return TabModel(kLocalId, kLocalId, "Local", path, false, {path}, 0, TabType::local);
}

// The local panel goes to HOME/Downloads when it exists, else HOME, as soon as it is shown.
std::filesystem::path localStartFolder() {
  // The result depends on the machine running the tests, so expected labels are computed from it
  // rather than written out.
  std::filesystem::path start = Glib::get_home_dir();
  if (std::filesystem::is_directory(start / "Downloads")) start /= "Downloads";
  return start;
}

TEST(TabLabel, LabelsAndAccents) {
  struct Case {
    TabModel tab;
    const char* label;
    Color accent;
  };
  // Slashes at the end do not count: "/var/www/" shows "www". A path of slashes alone has no last
  // name, so a server shows "/" and the local panel "Home". In the last row the lock's colour
  // replaces the server's.
  const Case cases[] = {
      {localTab("/"), "💻 Local › Home", AppColors::success},
      {localTab("/home/user"), "💻 Local › user", AppColors::success},
      {localTab("/home/user/"), "💻 Local › user", AppColors::success},
      {sftpTab("a", "web", "/var/www/"), "web: www", AppColors::accent},
      {sftpTab("a", "web", "/"), "web: /", AppColors::accent},
      {sftpTab("a", "web", "//"), "web: /", AppColors::accent},
      {sftpTab("a", "db", "/srv/data", true), "db: data", AppColors::lockedTab},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tabLabel(c.tab), c.label) << c.tab.currentPath();
    EXPECT_EQ(tabAccent(c.tab), c.accent) << c.label;
  }
}

struct TabBarTest : test::WidgetsTest {
  ExplorerTabBar& bar() { return layout().tabBar(); }
  // Reads the texts from the widgets, not from the state, so a chip that was not updated shows up
  // as a difference.
  std::vector<std::string> chipLabels() {
    std::vector<std::string> out;
    for (auto* chip : bar().chips()) out.push_back(chip->text());
    return out;
  }
  void publishTabs(std::vector<TabModel> tabs, const std::string& active) {
    publish({.tabs = std::move(tabs), .activeTabId = active});
  }
};

TEST_F(TabBarTest, OnlyTheLocalChipWithoutAServer) {
  open();
  EXPECT_EQ(bar().get_allocated_height(), ExplorerTabBar::kHeight);
  ASSERT_EQ(bar().chips().size(), 1u);
  auto* local = bar().chips()[0];
  // The chip says "Home" until the panel has settled on its start folder.
  const std::string expected = "💻 Local › " + localStartFolder().filename().string();
  pumpUntil([&] { return local->text() == expected; });
  EXPECT_EQ(local->text(), expected);
  EXPECT_FALSE(local->closable());
  EXPECT_FALSE(test::onScreen(local->closeButton()));
  EXPECT_TRUE(local->active());
  // With no server connected there is nothing to open a tab on, so the add button stays hidden.
  EXPECT_FALSE(test::onScreen(bar().addButton()));
  test::snapshot(*window, "tabs_local_only");
}

TEST_F(TabBarTest, ChipsInOrderWithLockActiveLookAndCloseButtons) {
  open();
  // The tabs alone do not bring up the add button checked below; it needs a connected server.
  publish({.connections = ExplorerState::ConnectionList{ServerConnection("server-web", "h", 22, "u")}});
  publishTabs({localTab("/home/user"), sftpTab("t1", "web", "/var/www/"), sftpTab("t2", "db", "/", true)},
              "t1");
  EXPECT_EQ(chipLabels(), (std::vector<std::string>{"💻 Local › user", "web: www", "db: /"}));
  // These pointers are kept across the next publish to show that an update changes the existing
  // chips instead of replacing them.
  auto chips = bar().chips();
  struct Expect {
    bool active, closable, lock;
    const char* accent;
  };
  // One row for each chip, in order. Locking swaps the close button for the lock icon, and the
  // local chip has neither.
  const Expect expected[] = {{false, false, false, "accent-local"},
                             {true, true, false, "accent-sftp"},
                             {false, false, true, "accent-locked"}};
  for (std::size_t i = 0; i < chips.size(); ++i) {
    EXPECT_EQ(chips[i]->active(), expected[i].active) << i;
    EXPECT_EQ(test::onScreen(chips[i]->closeButton()), expected[i].closable) << i;
    EXPECT_EQ(test::onScreen(chips[i]->lockIcon()), expected[i].lock) << i;
    EXPECT_TRUE(chips[i]->get_style_context()->has_class(expected[i].accent)) << i;
    EXPECT_EQ(chips[i]->get_style_context()->has_class("active"), expected[i].active) << i;
  }
  EXPECT_TRUE(test::onScreen(bar().addButton()));
  EXPECT_EQ(bar().addButton().get_tooltip_text(), "New SFTP tab");
  test::snapshot(*window, "tabs_locked_and_active");

  // Unlocked: the close button comes back and the lock goes; the chips are the same widgets.
  publishTabs({localTab("/home/user"), sftpTab("t1", "web", "/var/www/"), sftpTab("t2", "db", "/")}, "t1");
  EXPECT_EQ(bar().chips()[2], chips[2]);
  EXPECT_TRUE(test::onScreen(chips[2]->closeButton()));
  EXPECT_FALSE(test::onScreen(chips[2]->lockIcon()));
  EXPECT_TRUE(chips[2]->get_style_context()->has_class("accent-sftp"));

  // Clicks: a chip selects, its close button closes.
  chips[2]->selectButton().clicked();
  pumpUntil([&] { return state().activeTabId() == "t2"; });
  chips[1]->closeButton().clicked();
  pumpUntil([&] { return state().tabs().size() == 2; });
  // The state has dropped the tab by now, but the chips may follow only after the loop has run
  // again.
  test::settle();
  EXPECT_EQ(chipLabels(), (std::vector<std::string>{"💻 Local › user", "db: /"}));
}

TEST_F(TabBarTest, ChipWidthsFollowTheWindow) {
  open();
  publishTabs(
      {localTab("/"), sftpTab("t1", "a", "/x"),
       sftpTab("t2", "a-server-with-a-rather-long-name", "/var/lib/a-folder-with-a-very-long-name-too")},
      "t1");
  struct Case {
    int windowWidth, minimum;
  };
  layout().toggleSidebar();
  // 500 is the narrowest window that keeps the minimum of 100; at 499 it falls to 60. The last
  // case widens the window again, so the minimum must also grow back.
  for (const auto& c : {Case{1280, 100}, Case{500, 100}, Case{499, 60}, Case{800, 100}}) {
    test::resize(*window, c.windowWidth, 700);
    auto chips = bar().chips();
    EXPECT_GE(chips[1]->get_allocated_width(), c.minimum) << c.windowWidth;
    int minimum = 0, natural = 0;
    // The allocated width may exceed the minimum, so it only gives a lower bound; the requested
    // minimum can be compared exactly.
    chips[1]->get_preferred_width(minimum, natural);
    EXPECT_EQ(minimum, c.minimum) << c.windowWidth;
    EXPECT_LE(chips[2]->get_allocated_width(), TabChip::kMaxWidth) << c.windowWidth;
  }
}

// Every label drawn inside a widget, in order.
void collectLabels(Gtk::Widget& widget, std::vector<Gtk::Label*>& out) {
  // A hidden label is left out, so its text does not end up in the joined text that the caller
  // compares with the whole label.
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
    if (label->get_visible()) out.push_back(label);
    return;
  }
  // Children are visited in the container's order, and that order lets the caller join the pieces
  // into one readable label.
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    for (auto* child : container->get_children()) collectLabels(*child, out);
}

// Two tabs of one server differ only in the folder: a chip too narrow for the
// whole label cuts the server's name and keeps the folder's whole, and only a
// folder name wider than the chip is cut itself. The tooltip has the whole text.
TEST_F(TabBarTest, ANarrowChipCutsTheServerNameBeforeTheFolder) {
  open();
  const std::string server = "prellixbars@127.0.0.1";
  const std::string longFolder = "a-folder-whose-name-is-wider-than-any-chip-can-be";
  publishTabs(
      {localTab("/home/user"), sftpTab("t1", server, "/srv/projects/p"),
       sftpTab("t2", server, "/srv/projects/reports-q4"), sftpTab("t3", server, "/srv/" + longFolder)},
      "t1");
  struct Case {
    std::string folder;
    bool placeCut, folderCut;
  };
  // The separator belongs to the folder's part, so it stays visible when the server's name is cut.
  // Even the one-letter folder "p" has its server name cut, because that name alone is too wide
  // for a chip.
  const Case cases[] = {{" › user", false, false},
                        {": p", true, false},
                        {": reports-q4", true, false},
                        {": " + longFolder, true, true}};
  const auto chips = bar().chips();
  ASSERT_EQ(chips.size(), std::size(cases));
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const std::string whole = i == 0 ? "💻 Local › user" : server + cases[i].folder;
    EXPECT_EQ(chips[i]->get_tooltip_text(), whole) << i;
    EXPECT_LE(chips[i]->get_allocated_width(), TabChip::kMaxWidth) << i;
    std::vector<Gtk::Label*> labels;
    collectLabels(*chips[i], labels);
    std::string shown;
    Gtk::Label* folder = nullptr;
    Gtk::Label* place = nullptr;
    for (auto* label : labels) {
      // get_text returns the full text even where an ellipsis is drawn, so this checks the wording
      // only. Whether something is cut is asked of the layout further down.
      shown += label->get_text();
      if (label->get_text().raw().ends_with(cases[i].folder)) folder = label;
      if (label->get_text().raw().starts_with(i == 0 ? "💻 Local" : server)) place = label;
    }
    EXPECT_EQ(shown, whole) << i;
    ASSERT_NE(folder, nullptr) << i;
    ASSERT_NE(place, nullptr) << i;
    EXPECT_EQ(folder->get_layout()->is_ellipsized(), cases[i].folderCut) << whole;
    EXPECT_EQ(place->get_layout()->is_ellipsized(), cases[i].placeCut) << whole;
    // The folder follows the drawn ellipsis, not the end of the padded line.
    Pango::Rectangle ink, logical;
    place->get_layout()->get_pixel_extents(ink, logical);
    int x = 0, y = 0;
    place->get_layout_offsets(x, y);
    // The right edge of the drawn text is the layout's offset plus the ink's start and width. With
    // an offset of 40, a start of 1 and a width of 90 the edge is 131, so a folder at 133 passes
    // and one at 134 fails.
    EXPECT_LE(folder->get_allocation().get_x() - (x + ink.get_x() + ink.get_width()), 2) << whole;
  }
  // The pointer resting on a chip shows its whole label.
  test::moveTo(*chips[2]);
  // GTK shows a tooltip only after the pointer has rested for a moment, so the test waits for text
  // to appear.
  pumpUntil([] { return !test::shownTooltipText().empty(); });
  EXPECT_EQ(test::shownTooltipText(), server + ": reports-q4");
  test::snapshotScreen(*window, "tabs_of_one_server");
}

TEST_F(TabBarTest, AddButtonOpensTheFirstServerAtTheActiveTabsFolder) {
  open();
  const std::string serverId = connect("/");
  // The local panel's own first navigation ends first, so it cannot overtake ours.
  pumpUntil([&] { return state().tabs().front().currentPath() == localStartFolder().string(); });
  // From the local tab at a local folder.
  send(SelectTabEvent{kLocalId}, [&] { return state().activeTab().isLocal(); });
  // The new tab takes its folder from the active tab even though that one is local, so the path
  // must exist on the server as well.
  send(NavigateToEvent{kLocalId, "/tmp"}, [&] { return state().activeTab().currentPath() == "/tmp"; });
  EXPECT_EQ(bar().chips()[0]->text(), "💻 Local › tmp");
  bar().addButton().clicked();
  // The local tab and the one opened by connecting make two; the button's tab is the third and
  // goes to the end.
  pumpUntil([&] { return state().tabs().size() == 3; });
  test::settle();
  const TabModel& added = state().tabs().back();
  EXPECT_EQ(added.serverId(), serverId);
  EXPECT_EQ(added.currentPath(), "/tmp");
  EXPECT_EQ(state().activeTabId(), added.tabId());
  EXPECT_EQ(bar().chips().size(), 3u);
  EXPECT_TRUE(bar().chips()[2]->active());
  test::snapshot(*window, "tabs_added_from_local");
}

TEST_F(TabBarTest, KeysAndTheMiddleButton) {
  open();
  connect("/");
  // Reads the ids anew on each call, because the cases add and close tabs and so change what an
  // index refers to.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& tab : state().tabs()) out.push_back(tab.tabId());
    return out;
  };
  const auto ctrl = GDK_CONTROL_MASK;
  // GTK reports Tab with Shift held as ISO_Left_Tab, so the backward cases send that key and not
  // the plain Tab.
  const auto ctrlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  struct Case {
    const char* name;
    guint key;
    GdkModifierType modifiers;
    std::size_t tabs;
    int active;  // index of the active tab afterwards
  };
  // The rows build on each other and cannot be reordered. From two tabs, Ctrl+T makes three with
  // index 2 active; Tab then goes to 0 and 1, back to 0 and round to 2; closing that one leaves
  // index 1 active.
  const Case cases[] = {
      {"Ctrl+T adds a tab", GDK_KEY_t, ctrl, 3, 2},
      {"Ctrl+Tab wraps to the first", GDK_KEY_Tab, ctrl, 3, 0},
      {"Ctrl+Tab moves on", GDK_KEY_Tab, ctrl, 3, 1},
      {"Ctrl+Shift+Tab goes back", GDK_KEY_ISO_Left_Tab, ctrlShift, 3, 0},
      {"Ctrl+Shift+Tab wraps to the last", GDK_KEY_ISO_Left_Tab, ctrlShift, 3, 2},
      {"Ctrl+W closes the active tab", GDK_KEY_w, ctrl, 2, 1},
      {"Ctrl+Tab to the local tab", GDK_KEY_Tab, ctrl, 2, 0},
      {"Ctrl+W leaves the local tab", GDK_KEY_w, ctrl, 2, 0},
  };
  for (const auto& c : cases) {
    test::keyWith(*window, c.key, c.modifiers);
    pumpUntil([&] { return state().tabs().size() == c.tabs; });
    // In rows where the number of tabs stays the same the wait above ends at once, so this fixed
    // time lets the key take effect before the active tab is read.
    test::pump(100);
    // Stops the test on a wrong count, since the index below could otherwise lie past the end of
    // the ids.
    ASSERT_EQ(state().tabs().size(), c.tabs) << c.name;
    EXPECT_EQ(state().activeTab().tabId(), ids()[std::size_t(c.active)]) << c.name;
  }
  // A locked tab stays on Ctrl+W and on the middle button.
  auto tabs = state().tabs();
  tabs[1] = tabs[1].copyWith({.isLocked = true});
  // The cases end on the local tab, which Ctrl+W leaves open anyway. The locked tab has to be
  // active for the key to put the lock to the test.
  publish({.tabs = tabs, .activeTabId = tabs[1].tabId()});
  test::keyWith(*window, GDK_KEY_w, ctrl);
  test::click(*bar().chips()[1], 2);
  // Nothing is expected to change, so there is no condition to wait for and a fixed time has to
  // do.
  test::pump(200);
  EXPECT_EQ(state().tabs().size(), 2u);
  // Unlocked again, so that from here on only the running operation can hold the tab open.
  tabs[1] = tabs[1].copyWith({.isLocked = false});
  publish({.tabs = tabs});
  // While a long operation covers the window, the keys do nothing either.
  publish({.isProcessing = true});
  test::keyWith(*window, GDK_KEY_t, ctrl);
  test::keyWith(*window, GDK_KEY_w, ctrl);
  test::pump(200);
  EXPECT_EQ(state().tabs().size(), 2u);
  publish({.isProcessing = false});
  // With the lock and the operation both gone, the same middle click closes the tab and only the
  // local one remains.
  test::click(*bar().chips()[1], 2);
  pumpUntil([&] { return state().tabs().size() == 1; });
}

}  // namespace
}  // namespace prellix
