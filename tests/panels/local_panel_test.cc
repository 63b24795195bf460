/*
 * Drives the local file panel the way a user and the rest of the program would. A test fills the
 * fixture's home folder, calls open() and uses waitForLocal() to hold on until a path has been
 * listed. Input comes as direct calls on the panel, as key events or through the X server, and
 * publish() puts a changed explorer state in place, for example with another active tab. Listings,
 * file operations and dialogs finish later on the main loop, so their results are awaited before
 * they are checked. Where nothing may happen, a test waits a fixed time or lets a later action
 * finish first.
 */
#include <sys/stat.h>

#include <fstream>

#include "panels/panel_fixture.h"
#include "support/main_loop.h"
#include "theme/app_colors.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;
using test::pumpUntil;
using test::settle;

// Creates or truncates the file. The temporary stream closes at the end of the statement, so the
// full size is there on return. The parent folder must exist already, or the write fails without a
// word.
void write(const fs::path& path, std::size_t bytes = 3) {
  std::ofstream(path) << std::string(bytes, 'x');
}

class LocalPanelTest : public test::PanelTest {};

TEST_F(LocalPanelTest, StartsInDownloadsThenHomeThenTheLocalTabsPath) {
  fs::create_directory(home / "Downloads");
  write(home / "Downloads" / "report.pdf", 2048);
  open();
  waitForLocal((home / "Downloads").string());
  EXPECT_EQ(local().bar().shownPath(), (home / "Downloads").string());
  ASSERT_EQ(local().entries().size(), 1u);
  EXPECT_EQ(local().rowTexts(0)[0], "report.pdf");
  // 2048 / 1024 = 2, shown with one decimal.
  EXPECT_EQ(local().rowTexts(0)[1], "2.0 KB");
  // The local tab follows the panel.
  pumpUntil([&] { return state().tabById(kLocalId)->currentPath() == (home / "Downloads").string(); });

  // A new panel (after a remote tab was shown) starts from the local tab's path.
  publish({.activeTabId = std::string("elsewhere")});
  EXPECT_EQ(page().panels().local(), nullptr) << "the local panel is discarded while a remote tab shows";
  publish({.activeTabId = std::string(kLocalId)});
  waitForLocal((home / "Downloads").string());

  fs::remove_all(home / "Downloads");
  // The tabs are replaced by those of a new ExplorerState, so the local tab no longer carries the
  // Downloads path. The next panel then chooses its own start and, with Downloads removed, lands
  // in home.
  publish({.tabs = ExplorerState().tabs(), .activeTabId = std::string("elsewhere")});
  publish({.activeTabId = std::string(kLocalId)});
  waitForLocal(home.string());
}

TEST_F(LocalPanelTest, ListsFoldersFirstAndFollowsClicksAndTheKeyboard) {
  write(home / "cherry");
  write(home / "Banana");
  write(home / "apple");
  write(home / ".profile");
  fs::create_directory(home / "zeta");
  fs::create_directory_symlink(home / "zeta", home / "docs");
  write(home / "zeta" / "inside.txt");
  open();
  waitForLocal(home.string());
  std::vector<std::string> names;
  for (const auto& entry : local().entries()) names.push_back(entry.name);
  // The link docs sorts among the folders because it points to one. Within each group case is
  // ignored: byte order would put Banana before apple. Hidden files such as .profile are listed
  // too.
  EXPECT_EQ(names, (std::vector<std::string>{"docs", "zeta", ".profile", "apple", "Banana", "cherry"}));

  // A click on a file toggles it; a click on a folder opens it and empties the selection.
  const int apple = local().indexOf("apple");
  local().tap(apple);
  EXPECT_EQ(local().selection().paths(), (std::vector<std::string>{(home / "apple").string()}));
  EXPECT_EQ(local().bar().copyLabel(), "Copy (1)");
  local().tap(apple);
  EXPECT_TRUE(local().selection().empty());
  EXPECT_FALSE(local().bar().copy().get_visible());
  // Ticks a file first, so that opening the folder has a selection to empty.
  local().tap(local().indexOf("banana") >= 0 ? local().indexOf("banana") : local().indexOf("Banana"));
  local().tap(local().indexOf("docs"));  // a link to a folder opens like a folder
  // The panel keeps the link's own path and does not resolve it to zeta, which is why Backspace
  // below leads to home.
  waitForLocal((home / "docs").string());
  EXPECT_TRUE(local().selection().empty());
  ASSERT_EQ(local().entries().size(), 1u);
  EXPECT_EQ(local().entries()[0].name, "inside.txt");

  // Keyboard: Backspace and Alt+Up go to the parent, F5 lists again.
  sendKey(local().list(), GDK_KEY_BackSpace);
  waitForLocal(home.string());
  local().navigate((home / "zeta").string());
  waitForLocal((home / "zeta").string());
  sendKey(local().list(), GDK_KEY_Up, GDK_MOD1_MASK);
  waitForLocal(home.string());
  EXPECT_TRUE(local().bar().parent().get_sensitive());
  local().navigate("/");
  waitForLocal("/");
  EXPECT_FALSE(local().bar().parent().get_sensitive()) << "no parent above the root";
}

TEST_F(LocalPanelTest, ColumnsFollowTheWindowWidthAt500) {
  write(home / "a.txt", 1023);
  open();
  waitForLocal(home.string());
  struct Case {
    int width;
    std::size_t cells;
  };
  // The width 500 itself belongs to the wide layout: 499 leaves only the name cell, 500 gives all
  // three. The step from 1280 down to 320 checks that the cells go away again.
  for (const Case& c : {Case{499, 1u}, Case{500, 3u}, Case{1280, 3u}, Case{320, 1u}}) {
    local().setWindowWidth(c.width);
    EXPECT_EQ(local().rowTexts(0).size(), c.cells) << c.width;
    EXPECT_EQ(local().header().shownCaptions(), (std::vector<std::string>{"Name", "Size", "Modified"}))
        << "the header always shows all three";
  }
  local().setWindowWidth(1280);
  // One byte short of 1024, so the size is still given in bytes.
  EXPECT_EQ(local().rowTexts(0)[1], "1023 B");
}

TEST_F(LocalPanelTest, DragAndDeleteWorkOnTheSelectionWithTheirTexts) {
  for (const char* name : {"one", "two", "three", "four"}) write(home / name);
  open();
  waitForLocal(home.string());
  // The ticking order differs from the row order on purpose: the dragged paths below have to come
  // in the order of the ticks.
  for (const char* name : {"three", "one", "two"}) local().tap(local().indexOf(name));
  const int four = local().indexOf("four");
  // The row "four" is not ticked, yet a drag from it carries the three ticked files. Delete treats
  // such a row differently, as the next step shows.
  EXPECT_EQ(local().dragLabel(four), "3 local file(s)");
  EXPECT_EQ(local().draggedPaths(four),
            (std::vector<std::string>{(home / "three").string(), (home / "one").string(),
                                      (home / "two").string()}));

  // Deleting a row outside the selection deletes only it, with the one-item texts.
  local().openMenu(four, 10, 10);
  ASSERT_NE(local().menu(), nullptr);
  local().menu()->popdown();
  sendKey(local().list(), GDK_KEY_Down);  // the cursor lands somewhere; set it on "four"
  // Delete works from the row under the cursor, so the cursor must be on "four" whatever the Down
  // key did.
  local().list().set_cursor(Gtk::TreeModel::Path(std::to_string(four)));
  sendKey(local().list(), GDK_KEY_Delete);
  auto& one = waitForDialog("Confirm Delete");
  auto labels = one.get_content_area()->get_children();
  bool textFound = false;
  for (auto* child : labels)
    if (auto* label = dynamic_cast<Gtk::Label*>(child))
      textFound |=
          label->get_text() ==
          "Are you sure you want to delete \"four\"? This will also delete all sub-files if it is a folder.";
  EXPECT_TRUE(textFound);
  answer(one, "Delete");
  // The file goes away some time after the answer, so the test polls the disk.
  pumpUntil([&] { return !fs::exists(home / "four"); });
  waitForLocal(home.string());

  // A selected row deletes the whole selection with the n-item texts.
  for (const char* name : {"three", "one"}) local().tap(local().indexOf(name));
  local().list().set_cursor(Gtk::TreeModel::Path(std::to_string(local().indexOf("one"))));
  sendKey(local().list(), GDK_KEY_Delete);
  auto& many = waitForDialog("Delete 2 items");
  textFound = false;
  for (auto* child : many.get_content_area()->get_children())
    if (auto* label = dynamic_cast<Gtk::Label*>(child))
      textFound |= label->get_text() ==
                   "Are you sure you want to delete these 2 items? This will also delete all sub-files "
                   "inside folders.";
  EXPECT_TRUE(textFound);
  answer(many, "Cancel");
  EXPECT_TRUE(fs::exists(home / "one"));
  EXPECT_EQ(local().selection().size(), 2u) << "a cancelled delete keeps the selection";
  // The cursor is still on "one" and both ticks are still there, so the same key brings up the
  // same question.
  sendKey(local().list(), GDK_KEY_Delete);
  answer(waitForDialog("Delete 2 items"), "Delete");
  pumpUntil([&] { return !fs::exists(home / "one") && !fs::exists(home / "three"); });
  EXPECT_TRUE(fs::exists(home / "two"));
}

// The keys through the X server: the arrows move the focus ring only, the
// ticks stay as they were, Delete asks about the focused row by the panel's
// rules, and Enter in the question cancels.
TEST_F(LocalPanelTest, ArrowsMoveOnlyTheFocusAndEnterCancelsADelete) {
  for (const char* name : {"one", "two", "three"}) write(home / name);
  open();
  waitForLocal(home.string());
  local().tap(local().indexOf("two"));
  const std::vector<std::string> ticked{(home / "two").string()};
  // Keys sent through the X server reach whatever has the focus, so the list must hold it before
  // the first one.
  local().list().grab_focus();
  local().list().set_cursor(Gtk::TreeModel::Path(std::to_string(local().indexOf("one"))));
  settle();
  // The rows are one, three, two, and the cursor starts on row 0. The keys take it to 1, 2, 1, 2
  // and 0, and then Page Down moves it off the first row. Each key has to change the row, because
  // the wait below only ends on a change.
  for (guint keyval :
       {GDK_KEY_Down, GDK_KEY_Down, GDK_KEY_Up, GDK_KEY_End, GDK_KEY_Home, GDK_KEY_Page_Down}) {
    const int before = local().list().cursorRow();
    test::key(*window, keyval);
    pumpUntil([&] { return local().list().cursorRow() != before; });
    EXPECT_EQ(local().selection().paths(), ticked) << gdk_keyval_name(keyval);
  }
  test::key(*window, GDK_KEY_Home);
  pumpUntil([&] { return local().list().cursorRow() == 0; });
  const std::string focused = local().entries()[0].name;
  // The first row must be an unticked one, or Delete would ask about the ticks and not about a
  // single row.
  ASSERT_NE(focused, "two");
  test::key(*window, GDK_KEY_Delete);
  auto& question = waitForDialog("Confirm Delete");
  bool aboutFocused = false;
  for (auto* child : question.get_content_area()->get_children())
    if (auto* label = dynamic_cast<Gtk::Label*>(child))
      aboutFocused |= label->get_text().find("\"" + focused + "\"") != Glib::ustring::npos;
  EXPECT_TRUE(aboutFocused) << "a row outside the ticks is deleted alone";
  test::key(question, GDK_KEY_Return);
  pumpUntil([&] { return dialog("Confirm Delete") == nullptr; });
  EXPECT_EQ(local().selection().paths(), ticked) << "a cancelled delete keeps the ticks";
  // Events are handled in order: once a later folder is made, a delete would have been done.
  local().bar().newFolder().clicked();
  auto& create = waitForDialog("New Folder");
  test::find<Gtk::Entry>(create, "dialog-field").set_text("later");
  answer(create, "Create");
  pumpUntil([&] { return local().indexOf("later") >= 0; });
  EXPECT_TRUE(fs::exists(home / focused));
}

TEST_F(LocalPanelTest, CopyPasteKeysAndTheDownloadButton) {
  write(home / "a");
  write(home / "b");
  open();
  waitForLocal(home.string());
  // Ctrl+C with nothing selected does nothing at all.
  EXPECT_TRUE(sendKey(local().list(), GDK_KEY_c, GDK_CONTROL_MASK));
  EXPECT_EQ(state().clipboard(), nullptr);
  EXPECT_TRUE(notices().empty());

  // Ticked as b, then a, the reverse of the row order: the clipboard must keep the order of the
  // ticks.
  local().tap(local().indexOf("b"));
  local().tap(local().indexOf("a"));
  // The capital key value, as Caps Lock yields it, has to work like the small one above.
  EXPECT_TRUE(sendKey(local().list(), GDK_KEY_C, GDK_CONTROL_MASK));
  pumpUntil([&] { return state().clipboard() != nullptr; });
  EXPECT_EQ(state().clipboard()->localPaths,
            (std::vector<std::string>{(home / "b").string(), (home / "a").string()}));
  EXPECT_EQ(notice(), "Copied 2 item(s) from Local");
  EXPECT_EQ(local().selection().size(), 2u) << "copying keeps the selection";

  // Local paths on the clipboard: the menu offers the paste, the bar no download.
  EXPECT_FALSE(local().bar().download().get_visible());
  const auto menuWithLocal = local().menuLabels(0);
  EXPECT_NE(std::find(menuWithLocal.begin(), menuWithLocal.end(), "Paste / Download here"),
            menuWithLocal.end());

  // Two remote files and no local paths: this kind of clipboard makes the bar offer a download,
  // and its label counts the two files.
  auto remote = std::make_shared<const ClipboardData>(
      ClipboardData{{SftpFileModel("x", "/x", 1, std::nullopt, false, ""),
                     SftpFileModel("y", "/y", 1, std::nullopt, false, "")},
                    {},
                    "srv",
                    "tab"});
  publish({.clipboard = remote});
  EXPECT_TRUE(local().bar().download().get_visible());
  EXPECT_EQ(local().bar().downloadLabel(), "Download (2) ↓");
  publish({.clearClipboard = true});
  EXPECT_FALSE(local().bar().download().get_visible());
  const auto menuEmpty = local().menuLabels(0);
  EXPECT_EQ(std::find(menuEmpty.begin(), menuEmpty.end(), "Paste / Download here"), menuEmpty.end());
}

TEST_F(LocalPanelTest, ContextMenuEntriesByName) {
  write(home / "movie.mkv");
  write(home / "notes.md");
  write(home / "pack.tgz");
  fs::create_directory(home / "dir");
  open();
  waitForLocal(home.string());
  using Labels = std::vector<std::string>;
  // The entries that follow the head on each of the rows tested here. Only the head, and Extract
  // Archive at the very end, depend on the name.
  const Labels tail{"", "Rename", "Move", "Delete", "", "Compress to Zip"};
  // The head is taken by value, so it can be extended and returned without touching the caller's
  // list.
  auto expected = [&](Labels head, bool archive = false) {
    head.insert(head.end(), tail.begin(), tail.end());
    if (archive) head.push_back("Extract Archive");
    return head;
  };
  EXPECT_EQ(local().menuLabels(local().indexOf("dir")), expected({"Copy", "Add to bookmark"}));
  EXPECT_EQ(local().menuLabels(local().indexOf("movie.mkv")), expected({"Copy", "Preview"}));
  EXPECT_EQ(local().menuLabels(local().indexOf("notes.md")), expected({"Copy", "Open as text"}));
  // The archive gets neither a preview nor a text entry, so its head is Copy alone.
  EXPECT_EQ(local().menuLabels(local().indexOf("pack.tgz")), expected({"Copy"}, true));
}

TEST_F(LocalPanelTest, ALongPressOpensTheRowsMenuAtItsCentre) {
  write(home / "notes.md");
  fs::create_directory(home / "dir");
  open();
  waitForLocal(home.string());
  // A hand may lift at once or a while after the menu showed.
  for (const auto& [name, liftAfterMs] : {std::pair<std::string, int>{"notes.md", 0}, {"dir", 900}}) {
    SCOPED_TRACE(name);
    // The menu is looked up through a callback because it does not exist yet when the press
    // begins.
    const LongPress pressed = longPress(
        local().list(), local().indexOf(name), [&] { return local().menu(); }, liftAfterMs);
    ASSERT_NE(pressed.menu, nullptr);
    EXPECT_GE(pressed.heldMs, 450) << "not before the long-press time";
    // The offsets from the row's centre may be off by up to 2 pixels.
    EXPECT_NEAR(pressed.dx, 0, 2);
    EXPECT_NEAR(pressed.dy, 0, 2);
    EXPECT_TRUE(pressed.menu->get_visible()) << "letting go leaves the menu open";
    // The press was no tap: nothing checked, the folder not opened.
    EXPECT_TRUE(local().selection().empty());
    EXPECT_EQ(local().currentPath(), home.string());
    // An open GTK menu grabs the pointer, so it has to close before the next round presses another
    // row.
    pressed.menu->popdown();
    settle();
  }
  // The selection shows in the local accent (alpha 40) once its fade is done.
  auto& list = local().list();
  const int index = local().indexOf("notes.md");
  local().tap(index);
  // The row's background changes step by step during the fade, so the exact colour can only be
  // compared afterwards.
  pumpUntil([&] { return !list.fading(); }, 2000);
  EXPECT_EQ(list.rowBackground(index), AppColors::accent.withAlpha(40));
}

TEST_F(LocalPanelTest, RenameNewFolderAndBlankOrSameNamesSendNothing) {
  write(home / "old.txt");
  // Around the new name, so that the renamed entry is neither the first row nor where old.txt was.
  write(home / "a.txt");
  write(home / "nz.txt");
  open();
  waitForLocal(home.string());
  struct Case {
    const char* typed;
    const char* expectedName;
  };
  // The real rename comes last, because the two cases before it need old.txt to be there still.
  for (const Case& c : {Case{"old.txt", "old.txt"}, Case{"   ", "old.txt"}, Case{"  new.txt ", "new.txt"}}) {
    // The row to edit is old.txt in all three cases. expectedName is the name after the answer,
    // and new.txt has no row yet.
    const int row = local().indexOf(c.expectedName == std::string("new.txt") ? "old.txt" : c.expectedName);
    local().list().set_cursor(Gtk::TreeModel::Path(std::to_string(row)));
    sendKey(local().list(), GDK_KEY_F2);
    auto& rename = waitForDialog("Rename");
    auto& field = test::find<Gtk::Entry>(rename, "dialog-field");
    EXPECT_EQ(field.get_text(), "old.txt");
    int start = -1, end = -1;
    EXPECT_TRUE(field.get_selection_bounds(start, end));
    // "old.txt" has its dot at position 3, so the selection covers characters 0 to 3.
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(0, 3)) << "the stem, without the extension";
    field.set_text(c.typed);
    answer(rename, "Rename");
    pumpUntil([&] { return fs::exists(home / c.expectedName); });
    // When the name does not change, the wait above ends at once. This pause gives a rename sent
    // by mistake the time to report an error.
    test::pump(200);
    EXPECT_EQ(state().errorMessage(), std::nullopt) << c.typed;
  }
  EXPECT_FALSE(fs::exists(home / "old.txt"));
  // The renamed entry has the focus, and no tick.
  pumpUntil([&] { return local().list().cursorRow() == local().indexOf("new.txt"); });
  EXPECT_TRUE(local().selection().empty());

  local().bar().newFolder().clicked();
  auto& create = waitForDialog("New Folder");
  // The blanks around the name have to be trimmed, as the folder is looked up as "fresh".
  test::find<Gtk::Entry>(create, "dialog-field").set_text("  fresh  ");
  answer(create, "Create");
  pumpUntil([&] { return fs::is_directory(home / "fresh"); });
  // The refresh after the change lists the new folder.
  pumpUntil([&] { return local().indexOf("fresh") >= 0; });
}

TEST_F(LocalPanelTest, AnUnreadableFolderShowsTheErrorAndRetryGoesBack) {
  write(home / "kept");
  open();
  waitForLocal(home.string());
  // Read before navigating, because a failed listing leaves the path unchanged and the higher
  // count is then the sign that it has ended.
  const int before = local().listingsEnded();
  local().navigate((home / "missing").string());
  pumpUntil([&] { return local().listingsEnded() > before && !local().loading(); });
  settle();
  EXPECT_EQ(local().shownView(), "error");
  EXPECT_NE(local().errorText().get_text().find("No such file or directory"), std::string::npos);
  EXPECT_EQ(local().currentPath(), home.string()) << "the path stays the last one listed";
  EXPECT_EQ(local().bar().shownPath(), home.string());
  snapshotBoth("local_panel_error");
  // Retry lists the last good path, home, and does not try the missing folder again.
  local().retryButton().clicked();
  waitForLocal(home.string());
  EXPECT_EQ(local().shownView(), "list");
  EXPECT_EQ(local().entries().size(), 1u);

  fs::create_directory(home / "empty");
  local().navigate((home / "empty").string());
  waitForLocal((home / "empty").string());
  // An empty folder has a view of its own, distinct from both the list and the error.
  EXPECT_EQ(local().shownView(), "empty");
}

TEST_F(LocalPanelTest, FollowsTheLocalTabAndTheRefreshTrigger) {
  fs::create_directory(home / "a");
  open();
  waitForLocal(home.string());
  // The navigation comes through the bloc and not through the panel, which has to follow the tab's
  // new path.
  bloc().add(NavigateToEvent{kLocalId, (home / "a").string()});
  waitForLocal((home / "a").string());
  write(home / "a" / "late.txt");
  const int before = local().listingsEnded();
  // Any rise of the counter asks for a new listing, while the path stays the same.
  publish({.refreshTrigger = state().refreshTrigger() + 1});
  pumpUntil([&] { return local().listingsEnded() > before && local().indexOf("late.txt") >= 0; });
  // The echo of the panel's own navigation settles: no listing goes on by itself.
  test::pump(300);
  // The first pause lets late listings finish. The count must then stand still for another 300 ms,
  // which a panel and a tab that kept answering each other would not allow.
  const int settled = local().listingsEnded();
  test::pump(300);
  EXPECT_EQ(local().listingsEnded(), settled);
}

// Files made or removed by another program show up by themselves; the
// ticks of the entries still there stay.
TEST_F(LocalPanelTest, ChangesOnDiskAreListedAndTicksOfPresentEntriesStay) {
  for (const char* name : {"kept", "doomed", "plain"}) write(home / name);
  open();
  waitForLocal(home.string());
  local().tap(local().indexOf("kept"));
  local().tap(local().indexOf("doomed"));
  write(home / "made-elsewhere.txt");
  pumpUntil([&] { return local().indexOf("made-elsewhere.txt") >= 0; });
  EXPECT_EQ(local().selection().paths(),
            (std::vector<std::string>{(home / "kept").string(), (home / "doomed").string()}));
  EXPECT_EQ(local().bar().copyLabel(), "Copy (2)");

  // The removed entry must lose its tick too, so the label goes from 2 to 1.
  fs::remove(home / "doomed");
  pumpUntil([&] { return local().indexOf("doomed") < 0; });
  EXPECT_EQ(local().selection().paths(), (std::vector<std::string>{(home / "kept").string()}));
  EXPECT_EQ(local().bar().copyLabel(), "Copy (1)");
  pumpUntil([&] { return !local().list().fading(); }, 2000);
  EXPECT_EQ(local().list().rowBackground(local().indexOf("kept")), AppColors::accent.withAlpha(40))
      << "the tick is still drawn";

  // A navigation still empties the ticks, and the folder left is no longer watched.
  fs::create_directory(home / "sub");
  pumpUntil([&] { return local().indexOf("sub") >= 0; });
  // "kept" is still ticked here, so the navigation has a tick to empty.
  local().tap(local().indexOf("sub"));
  waitForLocal((home / "sub").string());
  EXPECT_TRUE(local().selection().empty());
  // The watch must have moved along: a file made in the new folder gets listed without a refresh.
  write(home / "sub" / "inside.txt");
  pumpUntil([&] { return local().indexOf("inside.txt") >= 0; });
}

// A slow folder's listing that ends after a later navigation's must not take
// the panel, or the local tab, back to it.
TEST_F(LocalPanelTest, TheLatestNavigationWinsOverAnEarlierOneThatEndsLater) {
  fs::create_directory(home / "slow");
  // So many files keep this listing busy long enough for the quick one to overtake it.
  for (int i = 0; i < 20000; ++i) write(home / "slow" / ("f" + std::to_string(i)));
  fs::create_directory(home / "quick");
  open();
  waitForLocal(home.string());
  const int before = local().listingsEnded();
  local().navigate((home / "slow").string());
  local().navigate((home / "quick").string());
  // Waits for both listings to end. Stopping after the quick one would check the panel before the
  // slow result had come in. The longer limit leaves room for the 20000 files.
  pumpUntil([&] { return local().listingsEnded() == before + 2; }, 30000);
  settle();
  EXPECT_EQ(local().currentPath(), (home / "quick").string());
  // The quick folder is empty, so any entry here would come from the slow one.
  EXPECT_TRUE(local().entries().empty());
  EXPECT_EQ(state().tabById(kLocalId)->currentPath(), (home / "quick").string());
}

TEST_F(LocalPanelTest, ScreenshotsLightAndDark) {
  fs::create_directory(home / "Projects");
  fs::create_directory(home / "Music");
  write(home / ".bashrc", 3500);
  write(home / "holiday.jpg", 2400000);
  write(home / "notes.md", 900);
  write(home / "backup.tar.gz", 53000000);
  write(home / "main.cpp", 12000);
  open();
  waitForLocal(home.string());
  // Two ticked rows, next to the hovered one below, bring both row looks into the same pictures.
  local().tap(local().indexOf("notes.md"));
  local().tap(local().indexOf("main.cpp"));
  // The pointer rests on a row: it shows the hover colour.
  const Gdk::Rectangle hovered = local().list().rowArea(local().indexOf("holiday.jpg"));
  int x = 0, y = 0;
  // The row's area is in the coordinates of the tree view's inner window, which starts below the
  // header, while the pointer is placed in widget coordinates. Without the conversion it would
  // rest too high. The 10 pixels take it off the row's top edge.
  local().list().convert_bin_window_to_widget_coords(200, hovered.get_y() + 10, x, y);
  test::moveTo(local().list(), x, y);
  snapshotBoth("local_panel");
}

TEST_F(LocalPanelTest, ADialogAnsweredAfterThePanelWentSendsNothing) {
  write(home / "keep.txt");
  open();
  waitForLocal(home.string());
  local().list().set_cursor(Gtk::TreeModel::Path(std::to_string(local().indexOf("keep.txt"))));
  sendKey(local().list(), GDK_KEY_F2);
  auto& rename = waitForDialog("Rename");
  // Showing another tab discards the panel while its dialog stays open, so the answer below
  // reaches a dialog whose panel is gone.
  publish({.activeTabId = std::string("elsewhere")});
  ASSERT_EQ(page().panels().local(), nullptr);
  test::find<Gtk::Entry>(rename, "dialog-field").set_text("changed.txt");
  answer(rename, "Rename");
  // A rename would only show up after a while, so the test waits before it looks at the disk.
  test::pump(500);
  EXPECT_TRUE(fs::exists(home / "keep.txt"));
  EXPECT_FALSE(fs::exists(home / "changed.txt"));
}

}  // namespace
}  // namespace prellix
