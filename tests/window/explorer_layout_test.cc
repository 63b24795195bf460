#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "features/common/widgets/window_style.h"
#include "features/explorer/bookmarks_dialog.h"
#include "features/explorer/explorer_page.h"
#include "features/explorer/saved_connection_item.h"
#include "support/main_loop.h"
#include "window_fixture.h"

namespace prellix {
namespace {

using test::find;
using test::pump;
using test::pumpUntil;
using test::TestExplorerBloc;

std::string settingsPath() {
  return test::appDataDir() + "/" + StorageService::kSettingsFile;
}

nlohmann::json readSettings() {
  std::ifstream in(settingsPath());
  if (!in) return nlohmann::json::object();
  return nlohmann::json::parse(in, nullptr, false);
}

void writeSettings(const nlohmann::json& settings) {
  std::ofstream(settingsPath()) << settings.dump();
}

ServerConnection server(const std::string& id, const std::string& user, int port = 1) {
  // Port 1 on loopback refuses at once: a connect attempt fails fast.
  return ServerConnection(id, "127.0.0.1", port, user);
}

// Which pixels of an icon are drawn (more than a quarter opaque).
std::vector<bool> drawnPixels(const Glib::RefPtr<Gdk::Pixbuf>& icon) {
  std::vector<bool> drawn;
  const guint8* pixels = icon->get_pixels();
  for (int y = 0; y < icon->get_height(); ++y)
    for (int x = 0; x < icon->get_width(); ++x)
      drawn.push_back(icon->get_has_alpha() &&
                      pixels[y * icon->get_rowstride() + x * icon->get_n_channels() + 3] > 64);
  return drawn;
}

struct ExplorerLayoutTest : testing::Test {
  void SetUp() override {
    WindowStyle::apply(Brightness::dark);
    writeSettings(nlohmann::json::object());
    services = std::make_unique<test::WindowServices>();
    services->waitForStartLoad();
  }
  void TearDown() override {
    window.reset();
    services.reset();
    test::settle();
  }

  void open(int width = 1280, int height = 800) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    page = Gtk::make_managed<ExplorerPage>(services->services);
    window->add(*page);
    window->show_all();
    pumpUntil([&] { return window->get_allocated_width() == width && layout().sidebarStateLoaded(); });
    test::settle();
  }
  ExplorerLayout& layout() { return page->layout(); }
  TestExplorerBloc& bloc() { return *services->explorer; }
  const ExplorerState& state() { return bloc().state(); }
  // Publishes a change of the current state, as a handler would.
  void publish(ExplorerState::Changes changes) {
    bloc().publish(state().copyWith(std::move(changes)));
    test::settle();
  }
  Gtk::Widget& widget(const std::string& name) { return find<Gtk::Widget>(*window, name); }
  std::string accessibleName(Gtk::Widget& w) { return w.get_accessible()->get_name(); }

  std::unique_ptr<test::WindowServices> services;
  std::unique_ptr<Gtk::Window> window;
  ExplorerPage* page = nullptr;
};

TEST_F(ExplorerLayoutTest, FrameInOrderWithTheToolbarSixtyHigh) {
  open();
  auto& toolbar = layout().toolbar();
  EXPECT_EQ(toolbar.get_allocated_height(), 60);
  // Controls from left to right.
  const char* order[] = {"sidebar-toggle", "logo",           "app-title",    "server-chips",  "theme-button",
                         "backup-button",  "restore-button", "about-button", "connect-button"};
  int lastX = -1;
  for (const char* name : order) {
    auto& control = widget(name);
    ASSERT_TRUE(test::onScreen(control)) << name;
    int x = 0, y = 0;
    control.translate_coordinates(toolbar, 0, 0, x, y);
    EXPECT_GT(x, lastX) << name;
    lastX = x;
  }
  EXPECT_EQ(accessibleName(widget("sidebar-toggle")), "Hide Sidebar");
  EXPECT_EQ(accessibleName(widget("backup-button")), "Backup Config");
  EXPECT_EQ(accessibleName(widget("restore-button")), "Restore Config");
  EXPECT_EQ(accessibleName(widget("about-button")), "About");
  EXPECT_EQ(accessibleName(widget("connect-button")), "Connect");
  EXPECT_EQ(accessibleName(widget("theme-button")), "Theme: dark");
  EXPECT_EQ(widget("theme-button").get_tooltip_text(), "Theme: dark");

  // Sidebar at 220, then the 4-pixel handle, then the main area.
  EXPECT_EQ(layout().sidebar().get_allocated_width(), 220);
  EXPECT_EQ(layout().sidebarHandle().get_allocated_width(), 4);
  EXPECT_EQ(find<Gtk::Label>(*window, "bookmarks-caption").get_text(), "BOOKMARKS");
  EXPECT_EQ(find<Gtk::Label>(*window, "servers-caption").get_text(), "SERVERS");
  // No saved servers: no "SAVED" caption.
  EXPECT_FALSE(test::onScreen(widget("saved-caption")));
  EXPECT_FALSE(test::onScreen(widget("error-chip")));
  EXPECT_FALSE(test::onScreen(widget("transfer-chip")));
  EXPECT_FALSE(layout().processingOverlay().get_visible());
}

TEST_F(ExplorerLayoutTest, ResponsiveThresholdsFollowTheWindowWidth) {
  open();
  layout().toggleSidebar();  // narrow windows need the room
  publish({.errorMessage = std::string("Failed to rename: permission denied")});
  struct Case {
    int width;
    bool title, errorChip;
  };
  // Narrowed step by step, as a user drags the window's edge.
  const Case cases[] = {{1280, true, true},  {601, true, true},  {600, true, false},
                        {501, true, false},  {500, true, false}, {450, true, false},
                        {449, false, false}, {450, true, false}, {601, true, true}};
  for (const auto& c : cases) {
    test::resize(*window, c.width, 700);
    EXPECT_EQ(test::onScreen(widget("app-title")), c.title) << "width " << c.width;
    EXPECT_EQ(test::onScreen(widget("error-chip")), c.errorChip) << "width " << c.width;
  }
  EXPECT_EQ(find<Gtk::Label>(*window, "error-chip-text").get_text(), "Failed to rename: permission denied");
  EXPECT_LE(widget("error-chip").get_allocated_width(), 200);
}

TEST_F(ExplorerLayoutTest, TransferChipCountsRunningTasksAndShowsTheTextAbove500) {
  open();
  layout().toggleSidebar();
  auto task = [](const char* id, TransferStatus status) {
    TransferTask t;
    t.id = id;
    t.status = status;
    return t;
  };
  TransferState queue;
  queue = queue.copyWith({task("a", TransferStatus::waiting), task("b", TransferStatus::success),
                          task("c", TransferStatus::failed), task("d", TransferStatus::paused)});
  layout().toolbar().renderTransfers(queue);
  test::settle();
  EXPECT_FALSE(test::onScreen(widget("transfer-chip")));

  queue = queue.copyWith({task("a", TransferStatus::running), task("b", TransferStatus::running),
                          task("c", TransferStatus::failed)});
  layout().toolbar().renderTransfers(queue);
  struct Case {
    int width;
    bool text;
  };
  for (const auto& c : {Case{1280, true}, Case{501, true}, Case{500, false}, Case{501, true}}) {
    test::resize(*window, c.width, 700);
    EXPECT_TRUE(test::onScreen(widget("transfer-chip"))) << c.width;
    EXPECT_EQ(test::onScreen(widget("transfer-chip-text")), c.text) << c.width;
  }
  EXPECT_EQ(find<Gtk::Label>(*window, "transfer-chip-text").get_text(), "2 Active");
}

TEST_F(ExplorerLayoutTest, ThemeButtonCyclesLightDarkSystem) {
  open();
  auto& button = find<Gtk::Button>(*window, "theme-button");
  const std::pair<AppThemeMode, const char*> expected[] = {{AppThemeMode::system, "Theme: system"},
                                                           {AppThemeMode::light, "Theme: light"},
                                                           {AppThemeMode::dark, "Theme: dark"}};
  // Each mode has a picture of its own. Two names can be nearly the same
  // picture in the icon theme, so the icons are drawn and compared: at least
  // a fifth of the drawn pixels must differ.
  auto icons = Gtk::IconTheme::get_default();
  std::vector<std::vector<bool>> pictures;
  for (const auto& [mode, tooltip] : expected) {
    button.clicked();
    pumpUntil([&] { return state().themeMode() == mode; });
    test::settle();
    EXPECT_EQ(button.get_tooltip_text(), tooltip);
    EXPECT_EQ(accessibleName(button), tooltip);
    auto* image = dynamic_cast<Gtk::Image*>(button.get_image());
    ASSERT_NE(image, nullptr);
    const Glib::ustring name = image->get_icon_name();
    ASSERT_TRUE(icons->has_icon(name)) << name;
    pictures.push_back(drawnPixels(icons->load_icon(name, 24, Gtk::ICON_LOOKUP_FORCE_SIZE)));
    for (std::size_t other = 0; other + 1 < pictures.size(); ++other) {
      std::size_t differing = 0, drawn = 0;
      for (std::size_t i = 0; i < pictures.back().size(); ++i) {
        differing += pictures.back()[i] != pictures[other][i];
        drawn += pictures.back()[i];
      }
      EXPECT_GE(differing * 5, drawn) << tooltip << " looks like another mode's icon";
    }
  }
  // Three presses: back where it started, and the store has it.
  EXPECT_EQ(readSettings().value("theme_mode", ""), "dark");
}

TEST_F(ExplorerLayoutTest, SidebarDragIsClampedAndSurvivesCollapsing) {
  open();
  auto& handle = layout().sidebarHandle();
  // Each movement step is added and clamped at once: a drag far to the left
  // stops at 140, and the way back starts from there.
  test::drag(handle, {2, -28, -400});
  EXPECT_DOUBLE_EQ(layout().sidebarWidth(), 140);
  test::settle();
  EXPECT_EQ(layout().sidebar().get_allocated_width(), 140);
  test::drag(handle, {2, 32});
  EXPECT_DOUBLE_EQ(layout().sidebarWidth(), 170);
  test::drag(handle, {2, 900});
  test::settle();
  EXPECT_DOUBLE_EQ(layout().sidebarWidth(), 400);
  EXPECT_EQ(layout().sidebar().get_allocated_width(), 400);

  find<Gtk::Button>(*window, "sidebar-toggle").clicked();
  test::settle();
  EXPECT_FALSE(test::onScreen(layout().sidebar()));
  EXPECT_FALSE(test::onScreen(handle));
  EXPECT_EQ(accessibleName(widget("sidebar-toggle")), "Show Sidebar");
  find<Gtk::Button>(*window, "sidebar-toggle").clicked();
  test::settle();
  EXPECT_EQ(layout().sidebar().get_allocated_width(), 400);
}

TEST_F(ExplorerLayoutTest, CollapsedFlagIsSavedWithOtherKeysKeptAndRestored) {
  writeSettings({{"theme_mode", "light"}, {"future_key", 7}});
  open();
  EXPECT_FALSE(layout().sidebarCollapsed());
  find<Gtk::Button>(*window, "sidebar-toggle").clicked();
  pumpUntil([] { return readSettings().value("sidebar_collapsed", false); });
  auto settings = readSettings();
  EXPECT_EQ(settings["theme_mode"], "light");
  EXPECT_EQ(settings["future_key"], 7);

  // A new start restores the flag; the width starts at 220 again.
  layout().dragSidebar(50);
  window.reset();
  open();
  EXPECT_TRUE(layout().sidebarCollapsed());
  EXPECT_FALSE(test::onScreen(layout().sidebar()));
  EXPECT_DOUBLE_EQ(layout().sidebarWidth(), 220);
  EXPECT_EQ(accessibleName(widget("sidebar-toggle")), "Show Sidebar");
}

TEST_F(ExplorerLayoutTest, ErrorNoticeOncePerNewText) {
  open();
  auto& notices = layout().notices();
  publish({.errorMessage = std::string("Connection failed: refused")});
  publish({.status = ExplorerStatus::error});  // same text, another change
  publish({.clearError = true});
  publish({.status = ExplorerStatus::loaded});
  publish({.errorMessage = std::string("Connection failed: refused")});
  publish({.errorMessage = std::string("Failed to delete: busy")});
  EXPECT_EQ(notices.history(),
            (std::vector<std::string>{"Connection failed: refused", "Connection failed: refused",
                                      "Failed to delete: busy"}));
  EXPECT_EQ(notices.currentText(), "Connection failed: refused");
  EXPECT_EQ(notices.currentTone(), NoticeTone::error);
  pump(300);
  test::snapshot(*window, "window_error_notice");
  // The frame never clears the error itself: the chip keeps the latest.
  EXPECT_EQ(find<Gtk::Label>(*window, "error-chip-text").get_text(), "Failed to delete: busy");
}

// The same failure again is announced again, and the chip's close icon
// clears the error.
TEST_F(ExplorerLayoutTest, TheSameFailureTwiceIsAnnouncedTwiceAndTheChipCanBeDismissed) {
  open();
  const std::string inTheWay = test::tempDir() + "/file";
  std::ofstream(inTheWay) << "x";
  auto failing = [&] {
    const auto before = layout().notices().history().size();
    bloc().add(CreateDirectoryEvent{kLocalId, kLocalId, inTheWay, "child"});
    pumpUntil([&] { return layout().notices().history().size() > before; });
  };
  failing();
  failing();
  ASSERT_EQ(layout().notices().history().size(), 2u);
  EXPECT_EQ(layout().notices().history()[0], layout().notices().history()[1]);
  EXPECT_TRUE(layout().notices().history()[0].starts_with("Failed to create directory: "));

  ASSERT_TRUE(test::onScreen(widget("error-chip")));
  EXPECT_EQ(accessibleName(widget("error-chip-dismiss")), "Dismiss");
  find<Gtk::Button>(*window, "error-chip-dismiss").clicked();
  pumpUntil([&] { return !state().errorMessage(); });
  test::settle();
  EXPECT_FALSE(test::onScreen(widget("error-chip")));
  EXPECT_EQ(layout().notices().history().size(), 2u) << "a cleared error announces nothing";
}

// Error texts quote file names, which are bytes: one in Latin-1 is shown
// with U+FFFD in the chip and the notice, not handed to GTK as invalid UTF-8.
TEST_F(ExplorerLayoutTest, AFileNameThatIsNotUtf8IsShownReadably) {
  open();
  publish({.errorMessage = std::string("Failed to delete /srv/caf\xe9: busy")});
  const std::string shown = "Failed to delete /srv/caf\uFFFD: busy";
  EXPECT_EQ(find<Gtk::Label>(*window, "error-chip-text").get_text(), shown);
  EXPECT_EQ(widget("error-chip").get_tooltip_text(), shown);
  EXPECT_EQ(layout().notices().currentText(), shown);
}

// What the session pool finds out on its own (a lane met another host key)
// floats up as a warning.
TEST_F(ExplorerLayoutTest, SessionPoolNoticesFloatUpAsWarnings) {
  open();
  services->ssh->signalNotice().emit(
      "A second connection to example.org was answered with another host key.");
  EXPECT_EQ(layout().notices().currentText(),
            "A second connection to example.org was answered with another host key.");
  EXPECT_EQ(layout().notices().currentTone(), NoticeTone::warning);
}

TEST_F(ExplorerLayoutTest, SavedServersConnectingRowAndRemoveFromList) {
  open();
  const auto first = server("11111111-1111-4111-8111-111111111111", "alice");
  const auto second = server("22222222-2222-4222-8222-222222222222", "bob");
  publish({.savedConnections = ExplorerState::ConnectionList{first, second}, .connectingServerId = first.id});
  ASSERT_TRUE(test::onScreen(widget("saved-caption")));
  auto rows = layout().sidebar().savedRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(accessibleName(*rows[0]), "alice@127.0.0.1");
  EXPECT_EQ(rows[0]->get_allocated_height(), 30);
  EXPECT_TRUE(rows[0]->connecting());
  EXPECT_FALSE(rows[1]->connecting());

  // Hover follows the pointer.
  test::moveTo(*rows[1]);
  EXPECT_TRUE(rows[1]->hovered());
  EXPECT_TRUE(rows[1]->get_style_context()->has_class("hovered"));
  pump(150);
  test::snapshot(*window, "window_saved_rows");
  test::moveTo(*rows[0]);
  EXPECT_FALSE(rows[1]->hovered());
  EXPECT_TRUE(rows[0]->hovered());

  // The connecting row ignores clicks: nothing is attempted.
  test::click(*rows[0]);
  pump(400);
  EXPECT_EQ(state().errorMessage(), std::nullopt);
  // (The local panel has listed its start folder meanwhile, so the status may read loaded.)
  EXPECT_NE(state().status(), ExplorerStatus::loading);
  EXPECT_TRUE(state().connections().empty());

  // Its context menu still opens, at the pointer on a secondary click.
  test::click(*rows[0], 3);
  pumpUntil([&] { return rows[0]->contextMenu().get_visible(); });
  auto& item = find<Gtk::MenuItem>(rows[0]->contextMenu(), "remove-from-list");
  EXPECT_EQ(accessibleName(item), "Remove from list");
  rows[0]->contextMenu().popdown();
  test::settle();

  // A long press opens it too.
  test::moveTo(*rows[0]);
  test::press(*rows[0]);
  pumpUntil([&] { return rows[0]->contextMenu().get_visible(); }, 3000);
  test::release(*rows[0]);
  rows[0]->contextMenu().popdown();
  // A click right after the menu has gone could still meet its pointer grab.
  pumpUntil([&] { return !rows[0]->contextMenu().get_visible(); });
  test::settle();
  EXPECT_EQ(state().errorMessage(), std::nullopt);

  // The other row connects on a click: the real handler tries and fails.
  test::click(*rows[1]);
  pumpUntil([&] { return state().errorMessage().has_value(); }, 15000);
  ASSERT_TRUE(state().errorMessage().has_value());
  EXPECT_EQ(state().errorMessage()->rfind("Connection failed: ", 0), 0u) << *state().errorMessage();
}

TEST_F(ExplorerLayoutTest, RemoveFromListSendsTheRemoval) {
  open();
  const auto first = server("33333333-3333-4333-8333-333333333333", "carol");
  publish({.savedConnections = ExplorerState::ConnectionList{first}});
  auto rows = layout().sidebar().savedRows();
  ASSERT_EQ(rows.size(), 1u);
  rows[0]->openMenuAtCentre();
  test::settle();
  find<Gtk::MenuItem>(rows[0]->contextMenu(), "remove-from-list").activate();
  // The real handler removes it from the store and reads the list again.
  pumpUntil([&] { return state().savedConnections().empty(); });
  test::settle();
  EXPECT_FALSE(test::onScreen(widget("saved-caption")));
}

TEST_F(ExplorerLayoutTest, ProcessingOverlayCoversTheWindowAndTakesThePointer) {
  open();
  publish({.isProcessing = true, .processingMessage = std::string("Compressing 3 items\u2026")});
  auto& overlay = layout().processingOverlay();
  ASSERT_TRUE(test::onScreen(overlay));
  EXPECT_EQ(overlay.get_allocated_width(), window->get_allocated_width());
  EXPECT_EQ(overlay.get_allocated_height(), window->get_allocated_height());
  EXPECT_EQ(overlay.messageText(), "Compressing 3 items\u2026");
  test::snapshot(overlay, "window_processing");
  // A click on the toggle under it does nothing.
  test::click(widget("sidebar-toggle"));
  EXPECT_FALSE(layout().sidebarCollapsed());
  publish({.isProcessing = false, .clearProcessing = true});
  EXPECT_FALSE(test::onScreen(overlay));
  test::click(widget("sidebar-toggle"));
  EXPECT_TRUE(layout().sidebarCollapsed());
}

TEST_F(ExplorerLayoutTest, ServerChipsFollowConnectionsAndDisconnectFromTheirCloseIcon) {
  open();
  const auto a = server("44444444-4444-4444-8444-444444444444", "dora");
  const auto b = server("55555555-5555-4555-8555-555555555555", "emil");
  publish({.connections = ExplorerState::ConnectionList{a, b}});
  auto chips = test::findAllByName(*window, "server-chip");
  ASSERT_EQ(chips.size(), 2u);
  auto labelOf = [](Gtk::Widget* chip) {
    for (auto* child : dynamic_cast<Gtk::Box*>(chip)->get_children())
      if (auto* label = dynamic_cast<Gtk::Label*>(child)) return std::string(label->get_text());
    return std::string();
  };
  EXPECT_EQ(labelOf(chips[0]), "dora@127.0.0.1");
  EXPECT_EQ(labelOf(chips[1]), "emil@127.0.0.1");
  // The close icon sends the disconnect; the real handler drops the server.
  find<Gtk::Button>(*chips[0], "server-chip-close").clicked();
  pumpUntil([&] { return state().connections().size() == 1; });
  test::settle();
  chips = test::findAllByName(*window, "server-chip");
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(labelOf(chips[0]), "emil@127.0.0.1");
}

TEST_F(ExplorerLayoutTest, ActivePanelFollowsTheActiveTab) {
  open();
  EXPECT_EQ(layout().panelStack().get_visible_child_name(), "local");
  publish({.activeTabId = std::string("some-remote-tab")});
  EXPECT_EQ(layout().panelStack().get_visible_child_name(), "remote");
  publish({.activeTabId = std::string(kLocalId)});
  EXPECT_EQ(layout().panelStack().get_visible_child_name(), "local");
}

TEST_F(ExplorerLayoutTest, BookmarksDialogFollowsTheStateAndOpensBookmarks) {
  open();
  auto local = std::make_shared<const Bookmark>("b1", kLocalId, "/tmp", "Local");
  auto remote = std::make_shared<const Bookmark>("b2", "nowhere", "/srv/data/", "example.org");
  // The store holds what the state shows: deletes are made in the store, and
  // the window follows what it holds.
  test::runTask(StorageService().saveBookmarks({local->toJson(), remote->toJson()}));
  publish({.bookmarks = ExplorerState::BookmarkList{local, remote}});
  find<Gtk::Button>(*window, "bookmarks-header").clicked();
  test::settle();
  auto* dialog = layout().sidebar().bookmarksDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->get_modal());
  EXPECT_EQ(dialog->get_allocated_width(), 300);
  ASSERT_EQ(dialog->rows().size(), 2u);
  EXPECT_EQ(accessibleName(*dialog->rows()[1]), "example.org data");
  test::snapshot(*dialog, "bookmarks_dialog");

  // Delete keeps the dialog open and drops the row once the state says so.
  find<Gtk::Button>(*dialog->rows()[1], "bookmark-delete").clicked();
  pumpUntil([&] { return dialog->rows().size() == 1; });
  EXPECT_TRUE(dialog->get_visible());
  find<Gtk::Button>(*dialog->rows()[0], "bookmark-delete").clicked();
  pumpUntil([&] { return dialog->showsEmptyHint(); });
  EXPECT_TRUE(dialog->rows().empty());
  find<Gtk::Button>(*dialog, "close").clicked();
  pumpUntil([&] { return layout().sidebar().bookmarksDialog() == nullptr; });

  // A click on a row closes the dialog and opens the bookmark: the local tab
  // goes to its folder.
  test::runTask(StorageService().saveBookmarks({local->toJson()}));
  publish({.bookmarks = ExplorerState::BookmarkList{local}});
  find<Gtk::Button>(*window, "bookmarks-header").clicked();
  test::settle();
  dialog = layout().sidebar().bookmarksDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->rows()[0]->activate();
  pumpUntil([&] { return state().tabs().front().currentPath() == "/tmp"; });
  EXPECT_EQ(state().activeTabId(), std::string(kLocalId));
  pumpUntil([&] { return layout().sidebar().bookmarksDialog() == nullptr; });
}

// Two bookmarks of one folder on two accounts look alike in their rows; the
// tooltips name the account of the saved (or else connected) server and the
// whole path, and follow the servers while the dialog is open.
TEST_F(ExplorerLayoutTest, BookmarkRowsTellTheirAccountAndPathInTheTooltip) {
  open();
  const auto alice = server("11111111-1111-4111-8111-111111111111", "alice", 2201);
  const auto bob = server("22222222-2222-4222-8222-222222222222", "bob", 2202);
  const auto carol = server("33333333-3333-4333-8333-333333333333", "carol", 2203);
  auto bookmark = [](const char* id, const std::string& serverId, const char* path, const char* host) {
    return std::make_shared<const Bookmark>(id, serverId, path, host);
  };
  publish(
      {.connections = ExplorerState::ConnectionList{carol},
       .savedConnections = ExplorerState::ConnectionList{alice, bob},
       .bookmarks = ExplorerState::BookmarkList{bookmark("b1", alice.id, "/srv/reports/2024", "127.0.0.1"),
                                                bookmark("b2", bob.id, "/srv/reports/2024", "127.0.0.1"),
                                                bookmark("b3", carol.id, "/home/carol", "127.0.0.1"),
                                                bookmark("b4", kLocalId, "/tmp", "Local"),
                                                bookmark("b5", "gone", "/srv/data/", "example.org")}});
  find<Gtk::Button>(*window, "bookmarks-header").clicked();
  test::settle();
  auto* dialog = layout().sidebar().bookmarksDialog();
  ASSERT_NE(dialog, nullptr);
  auto tooltips = [&] {
    std::vector<std::string> out;
    for (auto* row : dialog->rows()) out.push_back(row->get_tooltip_text());
    return out;
  };
  EXPECT_EQ(tooltips(),
            (std::vector<std::string>{
                "alice@127.0.0.1:2201\n/srv/reports/2024", "bob@127.0.0.1:2202\n/srv/reports/2024",
                "carol@127.0.0.1:2203\n/home/carol", "Local\n/tmp", "example.org\n/srv/data/"}));
  // The rows themselves stay as they were: the host over the folder's name.
  EXPECT_EQ(accessibleName(*dialog->rows()[0]), "127.0.0.1 2024");
  EXPECT_EQ(accessibleName(*dialog->rows()[1]), "127.0.0.1 2024");
  // The pointer resting on a row shows its tooltip.
  test::moveTo(*dialog->rows()[1]);
  pumpUntil([] { return !test::shownTooltipText().empty(); });
  EXPECT_EQ(test::shownTooltipText(), "bob@127.0.0.1:2202\n/srv/reports/2024");
  test::snapshotScreen(*window, "bookmark_row_tooltip");
  test::moveTo(*window, 5, 5);

  publish({.savedConnections = ExplorerState::ConnectionList{alice, server(bob.id, "bob", 2222)}});
  EXPECT_EQ(tooltips()[1], "bob@127.0.0.1:2222\n/srv/reports/2024");
  find<Gtk::Button>(*dialog, "close").clicked();
  pumpUntil([&] { return layout().sidebar().bookmarksDialog() == nullptr; });
}

}  // namespace
}  // namespace prellix
