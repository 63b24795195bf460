#include <pwd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "features/explorer/explorer_layout.h"
#include "features/explorer/widgets/explorer_panels.h"
#include "features/explorer/widgets/tab_bar_widget.h"
#include "panels/panel_fixture.h"
#include "support/glib_log_watch.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"

// In a program of its own: a connect of the explorer in process did not
// finish when other window tests had run before it in the same process.
namespace prellix {
namespace {

namespace fs = std::filesystem;
using test::pumpUntil;
using test::settle;

// The list against the real sshd: the operations of the menu, the keys and
// the drops reach the server.
class RemoteServerTest : public test::PanelTest {
 protected:
  int row(const std::string& name) {
    for (int i = 0; i < remote().list().rows(); ++i)
      if (!remote().rowTexts(i).empty() && remote().rowTexts(i)[0] == name) return i;
    return -1;
  }
  // The remote folder holds alpha.txt, beta.log, sub/ and the extra files and folders.
  void connect(const std::vector<std::string>& extraFiles = {},
               const std::vector<std::string>& extraFolders = {}) {
    auto& sshd = test::SshdFixture::shared();
    folder = sshd.makeRemoteDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::vector<std::string> files{"alpha.txt", "beta.log"};
    files.insert(files.end(), extraFiles.begin(), extraFiles.end());
    for (const auto& name : files) std::ofstream(fs::path(folder) / name) << "data " << name;
    fs::create_directory(fs::path(folder) / "sub");
    for (const auto& name : extraFolders) fs::create_directory(fs::path(folder) / name);
    const int expected = int(3 + extraFiles.size() + extraFolders.size());
    ServerConnection server("srv-real", sshd.host(), sshd.port(), sshd.keyUser(), std::nullopt,
                            SshAuthMethod::privateKey, std::nullopt, sshd.keyPath(test::TestKey::ed25519));
    bloc().add(ConnectServerEvent{server, folder});
    pumpUntil(
        [&] {
          return state().activeTab().serverId() == "srv-real" && state().status() == ExplorerStatus::loaded &&
                 remote().list().rows() == expected;
        },
        30000);
    settle();
  }
  std::string folder;
};

TEST_F(RemoteServerTest, RenameDeleteAndNewFolderReachTheServer) {
  open();
  connect();
  EXPECT_EQ(remote().rowTexts(0)[0], "sub");

  // F2 renames the selected entry; the same name or blanks send nothing.
  remote().list().signalRowClicked().emit(row("alpha.txt"));
  for (const char* typed : {"alpha.txt", "  ", " gamma.txt "}) {
    sendKey(remote().list(), GDK_KEY_F2);
    auto& rename = waitForDialog("Rename");
    auto& field = test::find<Gtk::Entry>(rename, "dialog-field");
    EXPECT_EQ(field.get_text(), "alpha.txt");
    int start = -1, end = -1;
    EXPECT_TRUE(field.get_selection_bounds(start, end));
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(0, 5)) << "the stem, without the extension";
    field.set_text(typed);
    answer(rename, "Rename");
  }
  pumpUntil([&] { return fs::exists(fs::path(folder) / "gamma.txt") && row("gamma.txt") >= 0; }, 15000);
  EXPECT_FALSE(fs::exists(fs::path(folder) / "alpha.txt"));
  // The renamed entry is selected and has the focus.
  pumpUntil([&] { return remote().selectedPath() == folder + "/gamma.txt"; });
  EXPECT_EQ(remote().list().cursorRow(), row("gamma.txt"));

  // Delete from the context menu, with the exact text.
  remote().openMenu(row("beta.log"), 20, 20);
  ASSERT_NE(remote().menu(), nullptr);
  remote().menu()->popdown();
  remote().list().signalRowClicked().emit(row("beta.log"));
  sendKey(remote().list(), GDK_KEY_Delete);
  auto& confirm = waitForDialog("Confirm Delete");
  bool textFound = false;
  for (auto* child : confirm.get_content_area()->get_children())
    if (auto* label = dynamic_cast<Gtk::Label*>(child))
      textFound |= label->get_text() == "Are you sure you want to delete \"beta.log\"?";
  EXPECT_TRUE(textFound);
  answer(confirm, "Delete");
  pumpUntil([&] { return !fs::exists(fs::path(folder) / "beta.log") && row("beta.log") < 0; }, 15000);

  remote().pathBar().newFolder().clicked();
  auto& create = waitForDialog("New Folder");
  test::find<Gtk::Entry>(create, "dialog-field").set_text(" made ");
  answer(create, "Create");
  pumpUntil([&] { return fs::is_directory(fs::path(folder) / "made") && row("made") >= 0; }, 15000);
  snapshotBoth("remote_list");
}

// Where a row of a list is, in the list widget's own coordinates.
std::pair<int, int> rowPoint(EntryListView& list, int index) {
  // A list whose rows just changed places them in an idle pass; before it,
  // a row's area is where it used to be.
  settle();
  const Gdk::Rectangle area = list.rowArea(index);
  int x = 0, y = 0;
  list.convert_bin_window_to_widget_coords(area.get_x() + 60, area.get_y() + area.get_height() / 2, x, y);
  return {x, y};
}

std::string dialogText(Gtk::Dialog& dialog) {
  for (auto* child : dialog.get_content_area()->get_children())
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) return label->get_text();
  return {};
}

// The keys through the X server, as a user types them: the arrows take the
// selection along, Delete asks about the row now selected, and Enter in the
// question cancels.
TEST_F(RemoteServerTest, ArrowsMoveTheSelectionAndEnterCancelsADelete) {
  open();
  connect();
  ASSERT_EQ(row("sub"), 0);
  const Gdk::Rectangle area = remote().list().rowArea(row("beta.log"));
  int x = 0, y = 0;
  remote().list().convert_bin_window_to_widget_coords(area.get_x() + 60, area.get_y() + area.get_height() / 2,
                                                      x, y);
  test::press(remote().list(), 1, x, y);
  test::release(remote().list(), 1, x, y);
  pumpUntil([&] { return remote().selectedPath() == folder + "/beta.log"; });

  test::key(*window, GDK_KEY_Up);
  pumpUntil([&] { return remote().selectedPath() == folder + "/alpha.txt"; });
  EXPECT_EQ(remote().list().cursorRow(), row("alpha.txt"));
  test::key(*window, GDK_KEY_Delete);
  auto& first = waitForDialog("Confirm Delete");
  EXPECT_EQ(dialogText(first), "Are you sure you want to delete \"alpha.txt\"?");
  test::key(first, GDK_KEY_Return);
  pumpUntil([&] { return dialog("Confirm Delete") == nullptr; });

  // Home goes to the first row; Delete asks about it, and only a deliberate "Delete" deletes.
  test::key(*window, GDK_KEY_Home);
  pumpUntil([&] { return remote().selectedPath() == folder + "/sub"; });
  test::key(*window, GDK_KEY_Delete);
  auto& second = waitForDialog("Confirm Delete");
  EXPECT_EQ(dialogText(second), "Are you sure you want to delete \"sub\"?");
  answer(second, "Delete");
  // Events are handled in order: once sub is gone, a delete of alpha.txt would have come first.
  pumpUntil([&] { return !fs::exists(fs::path(folder) / "sub") && row("sub") < 0; }, 15000);
  EXPECT_TRUE(fs::exists(fs::path(folder) / "alpha.txt"));
  EXPECT_TRUE(fs::exists(fs::path(folder) / "beta.log"));
}

// A link on the server is marked and names its target; a click on a link to
// a folder opens the target folder. Home and Alt+Home open the account's
// home folder.
TEST_F(RemoteServerTest, LinksToFoldersOpenTheirTargetAndHomeOpensTheHomeFolder) {
  open();
  connect();
  fs::create_directory_symlink(fs::path(folder) / "sub", fs::path(folder) / "to-sub");
  std::ofstream(fs::path(folder) / "sub" / "inside.txt") << "x";
  remote().pathBar().refresh().clicked();
  pumpUntil([&] { return row("to-sub") >= 0; }, 15000);
  EXPECT_EQ(remote().rowTexts(row("to-sub"))[0], "to-sub");
  EXPECT_GT(row("to-sub"), row("alpha.txt")) << "a link sorts among the files";

  // The pointer rests on the link: the tooltip asks the server where it leads.
  const std::string target = (fs::canonical(folder) / "sub").string();
  auto [x, y] = rowPoint(remote().list(), row("to-sub"));
  test::moveTo(remote().list(), x, y);
  test::moveTo(remote().list(), x + 2, y);
  pumpUntil([&] { return remote().rowTooltip(row("to-sub")) == "to-sub → " + target; }, 15000);
  EXPECT_EQ(remote().rowTooltip(row("alpha.txt")), "");
  snapshotBoth("remote_list_link");

  remote().list().signalRowClicked().emit(row("to-sub"));
  pumpUntil([&] { return state().activeTab().currentPath() == target && row("inside.txt") >= 0; }, 15000);

  const std::string home = fs::canonical(getpwnam(test::SshdFixture::shared().keyUser().c_str())->pw_dir);
  remote().pathBar().home().clicked();
  pumpUntil([&] { return state().activeTab().currentPath() == home; }, 15000);
  EXPECT_EQ(remote().pathBar().home().get_tooltip_text(), "Home");
  remote().pathBar().back().clicked();
  pumpUntil([&] { return state().activeTab().currentPath() == target; }, 15000);
  sendKey(remote().list(), GDK_KEY_Home, GDK_MOD1_MASK);
  pumpUntil([&] { return state().activeTab().currentPath() == home; }, 15000);
  EXPECT_FALSE(state().errorMessage());

  // Deleting the link removes the link, not what it leads to.
  bloc().add(NavigateToEvent{state().activeTab().tabId(), folder});
  pumpUntil([&] { return state().activeTab().currentPath() == folder && row("to-sub") >= 0; }, 15000);
  remote().openMenu(row("to-sub"), 20, 20);
  ASSERT_NE(remote().menu(), nullptr);
  for (auto* child : remote().menu()->get_children())
    if (auto* item = dynamic_cast<Gtk::MenuItem*>(child);
        item && item->get_accessible()->get_name() == "Delete")
      item->activate();
  remote().menu()->popdown();
  answer(waitForDialog("Confirm Delete"), "Delete");
  pumpUntil([&] { return row("to-sub") < 0; }, 15000);
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(folder) / "to-sub")));
  EXPECT_TRUE(fs::exists(fs::path(folder) / "sub" / "inside.txt"));
}

TEST_F(RemoteServerTest, DropsOfLocalPayloadsAndDesktopUrisUpload) {
  open();
  connect();
  const fs::path local = test::tempDir();
  std::ofstream(local / "from-panel.txt") << "panel";
  std::ofstream(local / "from desktop.txt") << "desktop";

  remote().dropArea().signalPayloadDropped().emit(DragPayload::local({(local / "from-panel.txt").string()}));
  pumpUntil([&] { return fs::exists(fs::path(folder) / "from-panel.txt") && row("from-panel.txt") >= 0; },
            20000);

  gchar* uri = g_filename_to_uri((local / "from desktop.txt").c_str(), nullptr, nullptr);
  remote().dropArea().signalUrisDropped().emit({uri, "https://example.org/x"});
  g_free(uri);
  pumpUntil([&] { return fs::exists(fs::path(folder) / "from desktop.txt"); }, 20000);
  EXPECT_EQ(notices().back(), "Only files and folders from this computer can be dropped here");
}

// File names are any bytes: the panels, the tree, the tabs and the transfer
// list show a name that is not UTF-8 with U+FFFD in place of each bad byte,
// and GTK and Pango never see the raw bytes (they log a warning and drop the
// text), while renames and downloads still use the raw name.
TEST_F(RemoteServerTest, NamesThatAreNotUtf8AreShownReplacedAndUsedRaw) {
  const std::string remoteName = "bad\xff.txt", localName = "bad\xfe.txt", shown = "bad\uFFFD.txt";
  test::GLibLogWatch logs;
  std::ofstream(home / localName) << "local";
  open();
  connect({remoteName}, {"dir\xfe"});
  ASSERT_GE(row(shown), 0);
  EXPECT_GE(row("dir\uFFFD"), 0);

  // The rename dialog starts from the shown name; confirmed unchanged, nothing is renamed.
  remote().list().signalRowClicked().emit(row(shown));
  sendKey(remote().list(), GDK_KEY_F2);
  auto& rename = waitForDialog("Rename");
  EXPECT_EQ(test::find<Gtk::Entry>(rename, "dialog-field").get_text(), shown);
  answer(rename, "Rename");
  settle();
  EXPECT_TRUE(fs::exists(fs::path(folder) / remoteName));
  EXPECT_FALSE(fs::exists(fs::path(folder) / shown));

  // Copied from the remote panel and downloaded from the local panel's bar: fetched by its raw name.
  EXPECT_TRUE(sendKey(remote().list(), GDK_KEY_c, GDK_CONTROL_MASK));
  pumpUntil([&] { return state().clipboard() != nullptr; });
  EXPECT_EQ(notice(), "Copied: " + shown);
  bloc().add(SelectTabEvent{kLocalId});
  waitForLocal(home.string());
  ASSERT_GE(local().indexOf(localName), 0);
  EXPECT_EQ(local().rowTexts(local().indexOf(localName))[0], shown);
  local().bar().download().clicked();
  pumpUntil([&] { return fs::exists(home / remoteName) && local().indexOf(remoteName) >= 0; }, 30000);
  std::stringstream fetched;
  fetched << std::ifstream(home / remoteName).rdbuf();
  EXPECT_EQ(fetched.str(), "data " + remoteName);
  EXPECT_EQ(local().rowTexts(local().indexOf(remoteName))[0], shown);
  settle();

  EXPECT_TRUE(logs.messages().empty()) << ::testing::PrintToString(logs.messages());
}

TabChip& chipOf(ExplorerPage& page, const std::string& tabId) {
  for (auto* chip : page.layout().tabBar().chips())
    if (chip->tabId() == tabId) return *chip;
  throw std::runtime_error("no chip for " + tabId);
}

// Real pointer drags through the X server. The layout shows one panel at a
// time: the drag rests on the other tab's chip until that tab opens, then
// goes on to its panel.
TEST_F(RemoteServerTest, RealPointerDragsCarryEntriesBetweenThePanels) {
  std::ofstream(home / "up.txt") << "upload me";
  open();
  connect();
  const std::string remoteTab = state().activeTab().tabId();

  // A remote row dropped on the local panel is downloaded into its folder.
  auto [rx, ry] = rowPoint(remote().list(), row("alpha.txt"));
  test::pressAndStartDrag(remote().list(), rx, ry);
  // A loaded machine may deliver the last motions a moment later.
  pumpUntil([&] { return remote().list().dragging(); }, 3000);
  ASSERT_TRUE(remote().list().dragging());
  auto& localChip = chipOf(page(), kLocalId);
  test::moveTo(localChip);
  test::moveTo(localChip, localChip.get_allocated_width() / 2 + 4);
  EXPECT_EQ(state().activeTabId(), remoteTab) << "passing over a chip does not switch at once";
  pumpUntil([&] { return state().activeTabId() == std::string(kLocalId); }, 3000);
  ASSERT_EQ(state().activeTabId(), std::string(kLocalId)) << "resting on the chip opens its tab";
  waitForLocal(home.string());
  auto& localArea = local().dropArea();
  for (int step = 0; step < 3; ++step) test::moveTo(localArea, 200 + 10 * step, 120);
  EXPECT_TRUE(localArea.hovered()) << "the drop area is tinted under the drag";
  int drops = 0;
  localArea.signalPayloadDropped().connect([&](DragPayload) { ++drops; });
  test::release(localArea, 1, 230, 120);
  pumpUntil([&] { return drops == 1; });
  auto finished = [&](std::size_t count) {
    std::size_t done = 0;
    for (const auto& task : *services->transfers->state().tasks) {
      if (task.status == TransferStatus::success) ++done;
      if (task.status == TransferStatus::failed) ADD_FAILURE() << task.errorMessage.value_or("");
    }
    return done >= count;
  };
  pumpUntil([&] { return finished(1); }, 30000);
  pumpUntil([&] { return fs::exists(home / "alpha.txt"); }, 20000);
  pumpUntil([&] { return local().indexOf("alpha.txt") >= 0; }, 20000);
  EXPECT_FALSE(localArea.hovered());

  // A local row dropped on the remote list is uploaded into its folder.
  auto [lx, ly] = rowPoint(local().list(), local().indexOf("up.txt"));
  test::pressAndStartDrag(local().list(), lx, ly);
  pumpUntil([&] { return local().list().dragging(); }, 3000);
  ASSERT_TRUE(local().list().dragging());
  test::moveTo(chipOf(page(), remoteTab));
  pumpUntil([&] { return state().activeTabId() == remoteTab; }, 3000);
  ASSERT_EQ(state().activeTabId(), remoteTab);
  settle();
  for (int step = 0; step < 3; ++step) test::moveTo(remote().dropArea(), 200 + 10 * step, 150);
  drops = 0;
  remote().dropArea().signalPayloadDropped().connect([&](DragPayload) { ++drops; });
  test::release(remote().dropArea(), 1, 230, 150);
  pumpUntil([&] { return drops == 1; });
  pumpUntil([&] { return finished(2); }, 30000);
  pumpUntil([&] { return fs::exists(fs::path(folder) / "up.txt"); }, 20000);
  pumpUntil([&] { return row("up.txt") >= 0; }, 20000);
  pumpUntil([&] { return page().panels().local() == nullptr; });
}

// Only our own entries spring a tab open: a drag of anything else (here
// plain text from another window of the program) may rest on a chip as long
// as it likes.
TEST_F(RemoteServerTest, OtherDragsRestingOnATabChipDoNotSwitch) {
  open();
  connect();
  const std::string remoteTab = state().activeTab().tabId();
  Gtk::Window source(Gtk::WINDOW_POPUP);
  Gtk::EventBox grip;
  grip.set_size_request(120, 60);
  grip.drag_source_set({Gtk::TargetEntry("text/plain", Gtk::TARGET_SAME_APP)}, Gdk::BUTTON1_MASK,
                       Gdk::ACTION_COPY);
  grip.signal_drag_data_get().connect([](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data,
                                         guint, guint) { data.set_text("x"); });
  bool began = false;
  grip.signal_drag_begin().connect([&](const Glib::RefPtr<Gdk::DragContext>&) { began = true; });
  source.add(grip);
  source.move(1500, 800);
  source.show_all();
  pumpUntil([&] { return grip.get_mapped(); });
  settle();

  test::pressAndStartDrag(grip, 20, 20);
  pumpUntil([&] { return began; }, 3000);
  ASSERT_TRUE(began);
  auto& localChip = chipOf(page(), kLocalId);
  for (int step = 0; step < 3; ++step)
    test::moveTo(localChip, localChip.get_allocated_width() / 2 + 2 * step);
  test::pump(3 * TabChip::kSpringDelayMs);
  EXPECT_EQ(state().activeTabId(), remoteTab);
  test::release(grip, 1, 20, 20);
  settle();
  EXPECT_EQ(state().activeTabId(), remoteTab);
}

}  // namespace
}  // namespace prellix
