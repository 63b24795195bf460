/*
 * Tests the remote file list in a real window, from published state to what the widgets show.
 * showFolder puts a listing into the state's directory cache and makes its tab active; the tests
 * then read rows, menus, colours and notices back from the panel. Input comes as emitted signals,
 * key events or pointer presses, depending on how much of the path is under test. Menus and row
 * colours take time to appear, so those tests wait for a condition before they assert. The last
 * test works on RowFades alone and passes the clock in by hand.
 */
#include <fstream>

#include "features/explorer/widgets/file_panel_style.h"
#include "features/explorer/widgets/row_fades.h"
#include "panels/panel_fixture.h"
#include "support/main_loop.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;
using test::pumpUntil;
using test::settle;
using namespace std::chrono;

// The folder is given without a trailing slash, since one is added here.
SftpFileModel entry(const std::string& folder, const std::string& name, bool isDirectory,
                    std::int64_t size = 0, std::optional<system_clock::time_point> modified = std::nullopt) {
  return SftpFileModel(name, folder + "/" + name, size, modified, isDirectory,
                       isDirectory ? "rwxr-xr-x" : "rw-r--r--");
}

// A remote tab whose folder listing is published straight into the state.
class RemoteListTest : public test::PanelTest {
 protected:
  // Replaces the tab's folder, listing and history in one go. An empty history means just this
  // path. Otherwise path must occur in it, because its position becomes the tab's place in the
  // history: "/b" in {"/a", "/b", "/c"} gives 1, with one step left in each direction.
  void showFolder(const std::string& path, std::vector<SftpFileModel> files,
                  std::vector<std::string> history = {}) {
    if (history.empty()) history = {path};
    const int index = int(std::find(history.begin(), history.end(), path) - history.begin());
    ExplorerState::TabList tabs = state().tabs();
    // The former tab-1 is taken out first, so a second call does not leave two tabs with the same
    // id. Other tabs stay.
    tabs.erase(
        std::remove_if(tabs.begin(), tabs.end(), [](const TabModel& t) { return t.tabId() == "tab-1"; }),
        tabs.end());
    tabs.emplace_back("tab-1", "srv-1", "server", path, false, history, index, TabType::sftp);
    // The cache is copied and extended, so listings published earlier remain available for
    // navigation.
    ExplorerState::DirectoryCache cache = state().directoryCache();
    cache[cacheKey("srv-1", path)] = std::move(files);
    // Tab, active id and listing go out in a single state, so the panel does not see the new path
    // without its files.
    publish({.status = ExplorerStatus::loaded,
             .tabs = std::move(tabs),
             .activeTabId = std::string("tab-1"),
             .directoryCache = std::move(cache)});
  }
  // Finds a row by its first cell, which holds the name at narrow widths too. The index holds only
  // until the next listing; -1 means the name is not shown.
  int row(const std::string& name) {
    for (int i = 0; i < remote().list().rows(); ++i)
      if (!remote().rowTexts(i).empty() && remote().rowTexts(i)[0] == name) return i;
    return -1;
  }
  // Each entry stands for a case: a plain folder, a folder named like an image, a text file with
  // size and time, and a file called "zip" without a time. Some tests address the rows by number,
  // so the order matters.
  std::vector<SftpFileModel> sample() {
    const auto when = sys_days{year{2024} / 3 / 7} + hours{9} + minutes{5};
    return {entry("/srv", "docs", true, 4096, when), entry("/srv", "pics.png", true),
            entry("/srv", "a.txt", false, 1536, when), entry("/srv", "zip", false, 10)};
  }
};

TEST_F(RemoteListTest, RowsAndColumnsFollowTheWindowWidthAt550) {
  // The Modified column shows local time, so the zone is fixed for the expected texts.
  setenv("TZ", "UTC", 1);
  tzset();
  open();
  showFolder("/srv", sample());
  ASSERT_EQ(remote().list().rows(), 4);
  struct Case {
    int width;
    std::vector<std::string> header;
    std::size_t cells;
  };
  // The widths cross the limit in both directions, so columns must come back as well as go away.
  // They are passed straight to the panel; the window itself keeps its size. The last case has to
  // be a wide one, as the checks after the loop read all four cells.
  const std::vector<Case> cases = {{549, {"Name"}, 1},
                                   {550, {"Name", "Size", "Modified", "Perms"}, 4},
                                   {400, {"Name"}, 1},
                                   {1280, {"Name", "Size", "Modified", "Perms"}, 4}};
  for (const auto& c : cases) {
    remote().setWindowWidth(c.width);
    EXPECT_EQ(remote().header().shownCaptions(), c.header) << c.width;
    EXPECT_EQ(remote().rowTexts(0).size(), c.cells) << c.width;
  }
  // The folder has a size of 4096 in the sample, yet its Size cell shows "--".
  EXPECT_EQ(remote().rowTexts(0), (std::vector<std::string>{"docs", "--", "Mar 7, 2024 09:05", "rwxr-xr-x"}));
  EXPECT_EQ(remote().rowTexts(2),
            (std::vector<std::string>{"a.txt", "1.5 KB", "Mar 7, 2024 09:05", "rw-r--r--"}));
  EXPECT_EQ(remote().rowTexts(3)[2], "--") << "no time gives --";
  EXPECT_EQ(remote().pathBar().shownPath(), "/srv");
}

TEST_F(RemoteListTest, SpinnerEmptyPanelAndAnUnrelatedChangeTouchesNoRow) {
  open();
  showFolder("/srv", sample());
  EXPECT_FALSE(remote().showingSpinner());
  // Only the status changes here; the listing stays in the cache, so the spinner must follow the
  // status rather than missing files.
  publish({.status = ExplorerStatus::loading});
  EXPECT_TRUE(remote().showingSpinner());
  publish({.status = ExplorerStatus::loaded});
  EXPECT_FALSE(remote().showingSpinner());

  // The count is compared before and after, because rebuilding the rows with equal contents would
  // look the same on screen.
  const int listings = remote().listingsShown();
  publish({.errorMessage = std::string("something else")});
  publish({.themeMode = AppThemeMode::light});
  EXPECT_EQ(remote().listingsShown(), listings) << "the listing was not handed to the list again";

  showFolder("/empty", {});
  EXPECT_TRUE(remote().showingEmpty());
}

// A folder too big to give the view at once: the first rows come at once,
// and once a frame has shown them all the others join, in order.
TEST_F(RemoteListTest, ABigFolderGrowsToAllItsRows) {
  open();
  // Well past the first batch, so the last 700 rows can only come from the later step.
  const int count = EntryListView::kFirstRows + 700;
  const auto nameOf = [](int i) {
    char name[32];
    // Padding with zeros makes the order by name equal the order by number, so row i has to show
    // nameOf(i).
    std::snprintf(name, sizeof name, "f%05d", i);
    return std::string(name);
  };
  std::vector<SftpFileModel> files;
  for (int i = 0; i < count; ++i) files.push_back(entry("/big", nameOf(i), false));
  showFolder("/big", std::move(files));
  auto& list = remote().list();
  // The target is the full count at once, while rows() may still be growing towards it.
  EXPECT_EQ(list.targetRows(), count);
  pumpUntil([&] { return list.rows() == count; });
  // The first row after the initial batch would show an overlap or a gap where the two parts join.
  EXPECT_EQ(remote().rowTexts(EntryListView::kFirstRows)[0], nameOf(EntryListView::kFirstRows));
  EXPECT_EQ(remote().rowTexts(count - 1)[0], nameOf(count - 1));
}

TEST_F(RemoteListTest, PathBarButtonsAndThePasteButton) {
  open();
  // Position 1 of three entries allows both back and forward. The single entry below allows
  // neither.
  showFolder("/b", sample(), {"/a", "/b", "/c"});
  EXPECT_TRUE(remote().pathBar().back().get_sensitive());
  EXPECT_TRUE(remote().pathBar().forward().get_sensitive());
  showFolder("/a", sample(), {"/a"});
  EXPECT_FALSE(remote().pathBar().back().get_sensitive());
  EXPECT_FALSE(remote().pathBar().forward().get_sensitive());
  EXPECT_EQ(remote().pathBar().back().get_tooltip_text(), "Back");
  EXPECT_EQ(remote().pathBar().bookmark().get_tooltip_text(), "Bookmark this folder");

  // No label means that the button must be hidden.
  struct Case {
    std::shared_ptr<const ClipboardData> clipboard;
    std::optional<std::string> label;
  };
  const std::vector<Case> cases = {
      {std::make_shared<const ClipboardData>(ClipboardData{{}, {"/1", "/2", "/3"}, kLocalId, kLocalId}),
       "Paste (3) ↑"},
      {std::make_shared<const ClipboardData>(ClipboardData{sample(), {}, "srv-1", "tab-1"}), "Paste (4) →"},
      {std::make_shared<const ClipboardData>(ClipboardData{}), std::nullopt},
  };
  for (const auto& c : cases) {
    publish({.clipboard = c.clipboard});
    EXPECT_EQ(remote().pathBar().paste().get_visible(), c.label.has_value());
    if (c.label) EXPECT_EQ(remote().pathBar().paste().get_accessible()->get_name(), *c.label);
  }
}

TEST_F(RemoteListTest, ContextMenuEntriesByName) {
  open();
  showFolder("/srv", sample());
  using Labels = std::vector<std::string>;
  const Labels middle{"", "Rename", "Move", "Delete", "", "Compress to Zip"};
  // Builds an expected menu from the entries that vary, the fixed middle part, and the archive
  // entry at the very end.
  auto expected = [&](Labels head, bool archive = false) {
    head.insert(head.end(), middle.begin(), middle.end());
    if (archive) head.push_back("Extract Archive");
    return head;
  };
  EXPECT_EQ(remote().menuLabels(row("docs")), expected({"Copy", "Paste here", "Add to bookmark"}));
  EXPECT_EQ(remote().menuLabels(row("pics.png")),
            expected({"Copy", "Paste here", "Add to bookmark", "Preview"}))
      << "a folder named .png offers Preview";
  EXPECT_EQ(remote().menuLabels(row("a.txt")), expected({"Copy", "Paste here", "Open as text"}));
  EXPECT_EQ(remote().menuLabels(row("zip")), expected({"Copy", "Paste here"}, true))
      << "a file named zip extracts";
}

TEST_F(RemoteListTest, ClickSelectsFoldersNavigateAndControlCopiesTheSelection) {
  open();
  showFolder("/srv", sample());
  // Ctrl+C with nothing selected copies nothing and says nothing.
  EXPECT_TRUE(sendKey(remote().list(), GDK_KEY_c, GDK_CONTROL_MASK));
  EXPECT_EQ(state().clipboard(), nullptr);
  EXPECT_TRUE(notices().empty());
  // Ctrl+V with an empty clipboard sends nothing.
  EXPECT_TRUE(sendKey(remote().list(), GDK_KEY_v, GDK_CONTROL_MASK));

  // The signal is emitted directly, so this checks what the panel does with a click, not how the
  // list recognises one.
  remote().list().signalRowClicked().emit(row("a.txt"));
  EXPECT_EQ(remote().selectedPath(), "/srv/a.txt");
  EXPECT_EQ(state().activeTab().currentPath(), "/srv") << "a click on a file only selects it";
  EXPECT_TRUE(sendKey(remote().list(), GDK_KEY_c, GDK_CONTROL_MASK));
  pumpUntil([&] { return state().clipboard() != nullptr; });
  ASSERT_EQ(state().clipboard()->files.size(), 1u);
  EXPECT_EQ(state().clipboard()->files[0].path, "/srv/a.txt");
  EXPECT_EQ(notice(), "Copied: a.txt");

  // The selection survives a redraw with a new listing of the same folder.
  showFolder("/srv", sample());
  // The selection is kept as a path, so it outlasts the rows being replaced.
  EXPECT_EQ(remote().selectedPath(), "/srv/a.txt");
  // Elsewhere no shown entry has the selected path: Ctrl+C copies nothing.
  showFolder("/other", {entry("/other", "b.txt", false)});
  // Notices pile up in the history, so the number is compared rather than expecting none.
  const auto noticesBefore = notices().size();
  sendKey(remote().list(), GDK_KEY_c, GDK_CONTROL_MASK);
  EXPECT_EQ(notices().size(), noticesBefore);

  showFolder("/srv", sample());
  remote().list().signalRowClicked().emit(row("docs"));
  EXPECT_EQ(remote().selectedPath(), "/srv/docs");
  pumpUntil([&] { return state().activeTab().currentPath() == "/srv/docs"; });
}

// A double-click on a folder: the first click opens it, and the second,
// landing on the folder just opened, does nothing. A click after the
// double-click time acts again.
TEST_F(RemoteListTest, TheSecondClickOfADoubleClickOnAFolderDoesNotActInTheFolderItOpened) {
  open();
  auto settings = Gtk::Settings::get_default();
  // The settings object is shared by the whole process, so the usual value is kept and put back at
  // the end.
  const int usual = settings->property_gtk_double_click_time();
  // Long enough for a loaded machine to list the folder between the two clicks.
  settings->property_gtk_double_click_time() = 60000;
  // Both folders are cached beforehand, so opening them needs no listing from elsewhere. "inner"
  // is row 0, just where "docs" was, so the second click at the same spot lands on it and would
  // open it if it were let through.
  ExplorerState::DirectoryCache cache = state().directoryCache();
  cache[cacheKey("srv-1", "/srv/docs")] = std::vector<SftpFileModel>{entry("/srv/docs", "inner", true)};
  cache[cacheKey("srv-1", "/srv/docs/inner")] =
      std::vector<SftpFileModel>{entry("/srv/docs/inner", "x", false)};
  // Must come before showFolder, which extends the cache it finds in the state.
  publish({.directoryCache = std::move(cache)});
  showFolder("/srv", sample());
  auto& list = remote().list();
  int clicks = 0;
  list.signalRowClicked().connect([&](int) { ++clicks; });
  const Gdk::Rectangle area = list.rowArea(row("docs"));
  int x = 0, y = 0;
  list.convert_bin_window_to_widget_coords(area.get_x() + 60, area.get_y() + area.get_height() / 2, x, y);
  auto clickThere = [&] {
    test::press(list, 1, x, y);
    test::release(list, 1, x, y);
  };
  clickThere();
  // Waits for the new rows as well as the new path; a click sent earlier could still hit the row
  // of "docs".
  pumpUntil([&] { return state().activeTab().currentPath() == "/srv/docs" && row("inner") == 0; });
  settle();
  clickThere();
  // Ends on either outcome, so that a click wrongly let through is reported by the checks below
  // instead of by a long wait.
  pumpUntil([&] { return list.droppedClicks() == 1 || clicks == 2; });
  EXPECT_EQ(list.droppedClicks(), 1);
  EXPECT_EQ(clicks, 1);
  settle();
  EXPECT_EQ(state().activeTab().currentPath(), "/srv/docs");

  // With 1 ms the next click is too late to pair with the one before, so it counts as a fresh
  // click.
  settings->property_gtk_double_click_time() = 1;
  clickThere();
  pumpUntil([&] { return state().activeTab().currentPath() == "/srv/docs/inner"; });
  // The first and the third click; the dropped one did not reach the signal.
  EXPECT_EQ(clicks, 2);
  settings->property_gtk_double_click_time() = usual;
}

TEST_F(RemoteListTest, ALongPressOpensTheRowsMenuAtItsCentre) {
  open();
  showFolder("/srv", sample());
  const int index = row("a.txt");
  // The menu is asked for through a function because it may not exist until the press has lasted
  // long enough.
  const LongPress pressed = longPress(remote().list(), index, [&] { return remote().menu(); });
  ASSERT_NE(pressed.menu, nullptr);
  // Only a lower bound is checked, since a busy machine may open the menu later.
  EXPECT_GE(pressed.heldMs, 450) << "not before the long-press time";
  EXPECT_NEAR(pressed.dx, 0, 2);
  EXPECT_NEAR(pressed.dy, 0, 2);
  EXPECT_TRUE(pressed.menu->get_visible()) << "letting go leaves the menu open";
  std::vector<std::string> labels;
  // A separator is itself a Gtk::MenuItem, so it has to be filtered out separately.
  for (auto* child : pressed.menu->get_children())
    if (auto* item = dynamic_cast<Gtk::MenuItem*>(child);
        item && !dynamic_cast<Gtk::SeparatorMenuItem*>(item))
      labels.push_back(item->get_accessible()->get_name());
  EXPECT_EQ(labels.front(), "Copy");
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Open as text"), labels.end()) << "the menu of a.txt";
  // The press was no click: nothing selected, nothing copied, still in the folder.
  EXPECT_FALSE(remote().selectedPath());
  EXPECT_EQ(state().clipboard(), nullptr);
  EXPECT_EQ(state().activeTab().currentPath(), "/srv");
  // An open menu holds the pointer grab, so it is closed before the fixture tears the window down.
  pressed.menu->popdown();
  settle();
}

// A right click marks the row its menu belongs to, for as long as the menu
// is open, and selects nothing.
TEST_F(RemoteListTest, ARightClickMarksItsRowWhileTheMenuIsOpen) {
  open();
  showFolder("/srv", sample());
  auto& list = remote().list();
  const int index = row("a.txt");
  const Gdk::Rectangle area = list.rowArea(index);
  int x = 0, y = 0;
  list.convert_bin_window_to_widget_coords(area.get_x() + 60, area.get_y() + area.get_height() / 2, x, y);
  test::press(list, 3, x, y);
  test::release(list, 3, x, y);
  pumpUntil([&] { return remote().menu() && remote().menu()->get_visible(); });
  EXPECT_EQ(list.menuRow(), index);
  // During a fade rowBackground gives a colour in between, so the check waits until it has ended.
  pumpUntil([&] { return !list.fading(); }, 2000);
  // This is the same colour a selected row gets, which is why the selection is checked separately
  // on the next line.
  EXPECT_EQ(list.rowBackground(index), AppColors::accent.withAlpha(77));
  EXPECT_FALSE(remote().selectedPath()) << "the menu's row is marked, not selected";
  remote().menu()->popdown();
  pumpUntil([&] { return list.menuRow() == -1 && !list.fading(); }, 2000);
  // Only "not the accent" is expected, since the pointer may still be over the row and give it the
  // hover colour.
  EXPECT_NE(list.rowBackground(index), AppColors::accent.withAlpha(77));
}

// Hover and selection change a row's background over 80 ms; only that row
// is drawn meanwhile, and nothing keeps running once it is done.
TEST_F(RemoteListTest, RowColoursFadeRowByRowAndStop) {
  open();
  showFolder("/srv", sample());
  auto& list = remote().list();
  const int index = row("a.txt");
  EXPECT_FALSE(list.fading());
  EXPECT_EQ(list.rowBackground(index).alpha(), 0);
  const Gdk::Rectangle area = list.rowArea(index);
  int rowTop = 0, x = 0;
  // The clip areas recorded below are in widget coordinates, so the row's top is converted to
  // match.
  list.convert_bin_window_to_widget_coords(0, area.get_y(), x, rowTop);

  // The pointer comes into the list below its rows first: entering the list
  // is a change of the whole view's state, not of a row's.
  test::moveTo(list, 60, list.get_allocated_height() - 20);
  settle();
  // If the pointer were already on a row here, the move below might start no fade and the test
  // would prove nothing.
  ASSERT_EQ(list.hoveredRow(), -1);
  std::vector<std::pair<double, double>> drawn;  // top and bottom of each drawn area
  // The handler is connected to run before the list's own drawing and returns false so that
  // drawing goes on. The clip extents tell which part is being redrawn; each must lie within the
  // row, give or take a pixel.
  auto watching = list.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>& cr) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cr->get_clip_extents(x1, y1, x2, y2);
        drawn.emplace_back(y1, y2);
        return false;
      },
      false);
  test::moveTo(list, 60, rowTop + area.get_height() / 2);
  pumpUntil([&] { return list.hoveredRow() == index; });
  EXPECT_TRUE(list.fading());
  pumpUntil([&] { return !list.fading(); }, 2000);
  EXPECT_EQ(list.rowBackground(index), FilePanelStyle::colors().hover());
  EXPECT_FALSE(drawn.empty());
  for (const auto& [top, bottom] : drawn) {
    EXPECT_GE(top, rowTop - 1);
    EXPECT_LE(bottom, rowTop + area.get_height() + 1);
  }

  // Selected: the accent at alpha 77 wins over the hover colour.
  drawn.clear();
  list.signalRowClicked().emit(index);
  EXPECT_TRUE(list.fading());
  pumpUntil([&] { return !list.fading(); }, 2000);
  EXPECT_EQ(list.rowBackground(index), AppColors::accent.withAlpha(77));
  for (const auto& [top, bottom] : drawn) {
    EXPECT_GE(top, rowTop - 1);
    EXPECT_LE(bottom, rowTop + area.get_height() + 1);
  }
  // The handler refers to the local vector, and the list outlives this function, so it must be
  // disconnected here.
  watching.disconnect();
  // Idle: no frame callback is left, and the row keeps its colour.
  test::pump(200);
  EXPECT_FALSE(list.fading());
  EXPECT_EQ(list.rowBackground(index), AppColors::accent.withAlpha(77));
}

TEST(RowFadesTest, ColoursAlongTheWayAndWhenReplaced) {
  // The first byte is the alpha: 0x14 is 20 of 255, so halfway through a fade from nothing it is
  // 10, or 0x0A.
  const Color hover{0x14FFFFFF};
  const Color selected = AppColors::accent.withAlpha(77);
  RowFades fades;
  EXPECT_FALSE(fades.colourAt(3, 0));
  fades.start(3, Color{}, hover, 1000);
  // From nothing: the hue stays, only the alpha grows.
  EXPECT_EQ(*fades.colourAt(3, 1000), hover.withAlpha(0));
  EXPECT_EQ(*fades.colourAt(3, 1000 + RowFades::kDurationUs / 2), hover.withAlpha(0x0A));
  EXPECT_EQ(*fades.colourAt(3, 1000 + RowFades::kDurationUs), hover);
  // Replaced halfway: the new fade starts from what the row shows.
  const Color halfway = *fades.colourAt(3, 41000);
  fades.start(3, halfway, selected, 41000);
  EXPECT_EQ(*fades.colourAt(3, 41000), halfway);
  EXPECT_EQ(fades.advance(100000), std::vector<int>{3}) << "still fading";
  // The row is reported on the call that ends its fade as well, so that its final colour gets
  // drawn; only then is the fade forgotten.
  EXPECT_EQ(fades.advance(121000), std::vector<int>{3}) << "ended: drawn once more";
  EXPECT_TRUE(fades.empty());
  // A change to the colour already shown starts nothing.
  fades.start(4, selected, selected, 0);
  // With no fade stored there is nothing to advance, so an unchanged row causes no redrawing.
  EXPECT_TRUE(fades.empty());
}

}  // namespace
}  // namespace prellix
