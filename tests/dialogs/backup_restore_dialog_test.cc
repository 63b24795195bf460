#include "features/common/widgets/backup_restore_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/app_theme.h"
#include "dialogs/dialog_test_support.h"
#include "features/explorer/saved_connection_item.h"
#include "services/storage_service.h"
#include "storage/storage_fixture.h"
#include "support/contrast.h"

namespace prellix {
namespace {

using test::find;
using test::pump;
using test::pumpUntil;
using test::runTask;
using Json = nlohmann::ordered_json;

constexpr const char* kRestoreFailed = "Gagal memulihkan: format file tidak valid";

ServerConnection server(const std::string& id, const std::string& user) {
  // Port 1 on loopback: nothing here connects, the records are only listed.
  return ServerConnection(id, "127.0.0.1", 1, user);
}

Json bookmark(const std::string& id, const std::string& serverId, const std::string& path) {
  return Bookmark(id, serverId, path, "127.0.0.1").toJson();
}

void fillStore(std::vector<ServerConnection> servers, std::vector<Json> bookmarks) {
  StorageService storage;
  runTask(storage.saveConnections(std::move(servers)));
  runTask(storage.saveBookmarks(std::move(bookmarks)));
  runTask(storage.saveSettings(Json::object({{"theme_mode", "dark"}})));
}

std::string storeFile(const char* name) {
  return test::appDataDir() + "/" + name;
}

// The store's three files as they are on disk now.
std::vector<std::optional<std::string>> storeSnapshot() {
  return {test::readText(storeFile(StorageService::kConnectionsFile)),
          test::readText(storeFile(StorageService::kBookmarksFile)),
          test::readText(storeFile(StorageService::kSettingsFile))};
}

// The desktop's chooser titled title (the toolkit's own dialog here, as no
// portal runs in the test session), once it is on screen.
Gtk::FileChooserDialog* chooserTitled(const std::string& title) {
  Gtk::FileChooserDialog* found = nullptr;
  pumpUntil([&] {
    for (auto* window : Gtk::Window::list_toplevels())
      if (auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(window);
          chooser && chooser->get_visible() && chooser->get_title() == title)
        found = chooser;
    return found != nullptr;
  });
  return found;
}

void waitUntilGone(Gtk::Window* window) {
  pumpUntil([&] { return !window->get_visible(); });
}

// Answers the save chooser with path, as a user who types its name in its
// folder; for a file that exists, also says yes when asked to replace it.
void saveAs(const std::string& path) {
  auto* chooser = chooserTitled("Simpan Backup Konfigurasi");
  ASSERT_NE(chooser, nullptr);
  const std::filesystem::path target(path);
  chooser->set_current_folder(target.parent_path().string());
  chooser->set_current_name(target.filename().string());
  test::settle();
  // The toolkit's own chooser asks in a nested loop inside its response, so
  // the answer comes from a timer, which that loop runs too.
  auto answering = Glib::signal_timeout().connect(
      [] {
        auto* question = test::visibleDialog<Gtk::MessageDialog>();
        if (!question) return true;
        question->response(Gtk::RESPONSE_ACCEPT);
        return false;
      },
      50);
  chooser->response(Gtk::RESPONSE_ACCEPT);
  waitUntilGone(chooser);
  answering.disconnect();
}

// Answers the open chooser with the existing file at path.
void pick(const std::string& path) {
  auto* chooser = chooserTitled("Pilih File Backup");
  ASSERT_NE(chooser, nullptr);
  chooser->set_filename(path);
  pumpUntil([&] { return chooser->get_filename() == path; });
  chooser->response(Gtk::RESPONSE_ACCEPT);
  waitUntilGone(chooser);
}

void cancelChooser(const std::string& title) {
  auto* chooser = chooserTitled(title);
  ASSERT_NE(chooser, nullptr);
  chooser->response(Gtk::RESPONSE_CANCEL);
  waitUntilGone(chooser);
}

std::vector<std::string> savedRowNames(test::ExplorerWindow& explorer) {
  std::vector<std::string> names;
  for (auto* row : explorer.layout().sidebar().savedRows()) names.push_back(row->connection().displayName);
  return names;
}

struct BackupRestoreDialogTest : testing::Test {
  void SetUp() override {
    dir = test::tempDir();
    fillStore({server("s1", "alice"), server("s2", "bob")}, {bookmark("b1", "s1", "/srv/www")});
    explorer = std::make_unique<test::ExplorerWindow>();
    // The local panel goes to its start folder on its own and publishes as it does; that must
    // be over before a test counts what the explorer publishes.
    std::filesystem::path start = Glib::get_home_dir();
    if (std::filesystem::is_directory(start / "Downloads")) start /= "Downloads";
    pumpUntil(
        [&] { return explorer->services->explorer->state().tabs().front().currentPath() == start.string(); });
    pump(200);
    test::settle();
  }
  void TearDown() override {
    explorer.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  BackupRestoreDialog* open(const char* toolbarButton) {
    explorer->press(toolbarButton);
    return test::openedDialog<BackupRestoreDialog>();
  }
  static BackupRestoreDialog* dialogOnScreen() { return test::visibleDialog<BackupRestoreDialog>(); }
  // Presses the action button of the dialog on screen and waits until its
  // outcome is known: the dialog has closed or is ready again.
  void act(const std::function<void()>& answerChooser) {
    find<Gtk::Button>(*dialogOnScreen(), "backup-action").clicked();
    answerChooser();
    pumpUntil([&] { return !dialogOnScreen() || !dialogOnScreen()->busy(); });
  }
  std::string lastNotice() {
    const auto& history = explorer->notices().history();
    return history.empty() ? std::string() : history.back();
  }
  std::string label(Gtk::Widget& root, const std::string& name) {
    return find<Gtk::Label>(root, name).get_text();
  }

  std::string dir;
  std::unique_ptr<test::ExplorerWindow> explorer;
};

// Every label drawn inside a widget.
void collectLabels(Gtk::Widget& widget, std::vector<Gtk::Label*>& out) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
    out.push_back(label);
    return;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    for (auto* child : container->get_children()) collectLabels(*child, out);
}

// In the dark theme the restore chooser's places ("Home", "Other Locations")
// stand out from the sidebar they are on, as they do in the light theme.
TEST_F(BackupRestoreDialogTest, TheChoosersPlacesAreReadableInBothThemes) {
  AppTheme theme;
  for (const auto brightness : {Brightness::dark, Brightness::light}) {
    const bool dark = brightness == Brightness::dark;
    test::useTheme(theme, brightness);
    ASSERT_NE(open("restore-button"), nullptr);
    find<Gtk::Button>(*dialogOnScreen(), "backup-action").clicked();
    pumpUntil([] { return chooserTitled("Pilih File Backup") != nullptr; });
    auto* chooser = chooserTitled("Pilih File Backup");
    test::pump(300);
    test::settle();
    test::snapshot(*chooser, dark ? "restore_chooser_dark" : "restore_chooser_light");
    std::vector<Gtk::Label*> labels;
    collectLabels(*chooser, labels);
    int places = 0;
    for (auto* label : labels) {
      const std::string text = label->get_text();
      if ((text != "Home" && text != "Other Locations") || !test::onScreen(*label)) continue;
      ++places;
      // The sidebar row behind the label, just past its text.
      const Color behind = test::pixelOf(*label, label->get_allocated_width() + 2, 2);
      const auto colour = label->get_style_context()->get_color(label->get_state_flags());
      EXPECT_GE(test::contrast(colour, behind), 4.5) << text << (dark ? " dark " : " light ") << behind.css();
    }
    EXPECT_EQ(places, 2);
    cancelChooser("Pilih File Backup");
    find<Gtk::Button>(*dialogOnScreen(), "backup-cancel").clicked();
    pumpUntil([] { return dialogOnScreen() == nullptr; });
  }
  test::useTheme(theme, Brightness::dark);
}

TEST_F(BackupRestoreDialogTest, BothModesShowTheirTextsAndClickOutsideOnlyCloses) {
  struct Case {
    const char* toolbarButton;
    bool restore;
    const char* title;
    const char* description;
    const char* action;
    const char* screenshot;
  };
  const Case cases[] = {
      {"backup-button", false, "Backup Konfigurasi",
       "Ekspor semua data koneksi, bookmark, dan pengaturan aplikasi ke dalam file JSON.", "Simpan File",
       "backup_dialog"},
      {"restore-button", true, "Restore Konfigurasi",
       "Pilih file backup (.json) untuk memulihkan data koneksi, bookmark, dan pengaturan Anda.",
       "Pilih File", "restore_dialog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto* dialog = open(c.toolbarButton);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->isRestore(), c.restore);
    EXPECT_TRUE(dialog->get_modal());
    EXPECT_EQ(label(*dialog, "backup-title"), c.title);
    EXPECT_EQ(label(*dialog, "backup-description"), c.description);
    EXPECT_EQ(find<Gtk::Button>(*dialog, "backup-cancel").get_label(), "Batal / Cancel");
    EXPECT_EQ(find<Gtk::Button>(*dialog, "backup-action").get_label(), c.action);
    test::snapshot(*dialog, c.screenshot);
    WindowStyle::apply(Brightness::light);
    test::pump(600);
    test::snapshot(*dialog, std::string(c.screenshot) + "_light");
    WindowStyle::apply(Brightness::dark);

    // A press beside the dialog, over the window: it closes and does nothing else.
    const auto before = storeSnapshot();
    auto& beside = *explorer->window->get_child();
    test::press(beside, 1, 40, 500);
    test::release(beside, 1, 40, 500);
    test::pumpUntil([&] { return !dialogOnScreen(); });
    test::pump(100);
    EXPECT_EQ(storeSnapshot(), before);
    EXPECT_TRUE(explorer->notices().history().empty());
  }
}

TEST_F(BackupRestoreDialogTest, CancelledSaveChooserWritesNothingAndKeepsTheDialog) {
  auto* dialog = open("backup-button");
  ASSERT_NE(dialog, nullptr);
  act([&] {
    auto* chooser = chooserTitled("Simpan Backup Konfigurasi");
    ASSERT_NE(chooser, nullptr);
    // The desktop's chooser, over the dialog, offering the suggested name
    // and JSON files; the window keeps running meanwhile.
    EXPECT_TRUE(chooser->get_modal());
    EXPECT_EQ(chooser->get_transient_for(), dialog);
    EXPECT_EQ(chooser->get_current_name(), "sftp_prellix_backup.json");
    ASSERT_TRUE(chooser->get_filter());
    EXPECT_EQ(chooser->get_filter()->get_name(), "*.json");
    chooser->set_current_folder(dir);
    test::settle();
    cancelChooser("Simpan Backup Konfigurasi");
  });
  pump(200);
  ASSERT_EQ(dialogOnScreen(), dialog);
  EXPECT_FALSE(dialog->busy());
  EXPECT_TRUE(find<Gtk::Button>(*dialog, "backup-action").get_sensitive());
  EXPECT_TRUE(test::listFolder(dir).empty());
  EXPECT_TRUE(explorer->notices().history().empty());
}

TEST_F(BackupRestoreDialogTest, RoundTripRestoresServersAndBookmarksIntoTheSidebar) {
  EXPECT_EQ(savedRowNames(*explorer), (std::vector<std::string>{"alice@127.0.0.1", "bob@127.0.0.1"}));

  // Back up through the save chooser.
  const std::string backup = dir + "/sftp_prellix_backup.json";
  auto* dialog = open("backup-button");
  ASSERT_NE(dialog, nullptr);
  act([&] { saveAs(backup); });
  EXPECT_EQ(dialogOnScreen(), nullptr);
  EXPECT_EQ(lastNotice(), "Backup berhasil disimpan!");
  EXPECT_EQ(explorer->notices().currentTone(), NoticeTone::accent);
  pumpUntil([&] { return explorer->notices().get_child_revealed(); });
  test::snapshot(*explorer->window, "backup_saved_notice");
  // Owner only, whole, and nothing else left beside it.
  EXPECT_EQ(test::modeOf(backup), 0600u);
  EXPECT_EQ(test::listFolder(dir), std::vector<std::string>{"sftp_prellix_backup.json"});
  const Json saved = Json::parse(*test::readText(backup));
  EXPECT_EQ(saved["export_version"], 2);
  EXPECT_EQ(saved["connections"].size(), 2u);
  EXPECT_EQ(saved["bookmarks"].size(), 1u);

  // Everything goes; the sidebar empties.
  fillStore({}, {});
  explorer->bloc().add(ReloadAllDataEvent{});
  pumpUntil([&] { return savedRowNames(*explorer).empty() && explorer->bloc().state().bookmarks().empty(); });

  // Restore through the open chooser: the sidebar shows the servers again as
  // soon as the dialog has closed.
  dialog = open("restore-button");
  ASSERT_NE(dialog, nullptr);
  act([&] { pick(backup); });
  EXPECT_EQ(dialogOnScreen(), nullptr);
  EXPECT_EQ(lastNotice(), "Konfigurasi berhasil dipulihkan!");
  pumpUntil([&] { return savedRowNames(*explorer).size() == 2; }, 2000);
  EXPECT_EQ(savedRowNames(*explorer), (std::vector<std::string>{"alice@127.0.0.1", "bob@127.0.0.1"}));
  ASSERT_EQ(explorer->bloc().state().bookmarks().size(), 1u);
  EXPECT_EQ(explorer->bloc().state().bookmarks()[0]->path, "/srv/www");
}

TEST_F(BackupRestoreDialogTest, RestoreOfABadFileShowsTheFailureAndChangesNothing) {
  // A valid backup that would add a third server, to show whether a file was
  // read at all.
  const std::string valid =
      Json{{"connections", Json::array({server("s3", "carol").toJson()})}, {"export_version", 2}}.dump();
  struct Case {
    const char* what;
    std::string name;
    std::string content;
    std::size_t padTo = 0;  // spaces appended up to this size, 0 for none
  };
  const Case cases[] = {
      {"a JSON array", "array.json", "[" + valid + "]"},
      {"a damaged file", "damaged.json", valid.substr(0, valid.size() / 2)},
      {"connections of the wrong shape", "shape.json", R"({"connections": {"id": "s3"}})"},
      {"text that is not UTF-8", "latin1.json", "{\"settings\": {\"theme_mode\": \"d\xe9\"}}"},
      {"a valid backup over 16 MiB", "large.json", valid, BackupRestoreDialog::kMaxRestoreBytes + 1},
  };
  auto* dialog = open("restore-button");
  ASSERT_NE(dialog, nullptr);
  const int publishedBefore = explorer->services->published;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/" + c.name;
    {
      std::ofstream out(path, std::ios::binary);
      out << c.content;
      if (c.padTo > c.content.size()) out << std::string(c.padTo - c.content.size(), ' ');
    }
    const auto before = storeSnapshot();
    const std::size_t notices = explorer->notices().history().size();
    act([&] { pick(path); });
    // The dialog stays for another try; the store is as it was.
    EXPECT_EQ(dialogOnScreen(), dialog);
    EXPECT_EQ(explorer->notices().history().size(), notices + 1);
    EXPECT_EQ(lastNotice(), kRestoreFailed);
    EXPECT_EQ(storeSnapshot(), before);
  }
  // No reload was asked for.
  pump(200);
  EXPECT_EQ(explorer->services->published, publishedBefore);
  EXPECT_EQ(savedRowNames(*explorer).size(), 2u);

  // Exactly at the limit the same backup is read and merged.
  const std::string atLimit = dir + "/at_limit.json";
  {
    std::ofstream out(atLimit, std::ios::binary);
    out << valid << std::string(BackupRestoreDialog::kMaxRestoreBytes - valid.size(), ' ');
  }
  act([&] { pick(atLimit); });
  EXPECT_EQ(dialogOnScreen(), nullptr);
  EXPECT_EQ(lastNotice(), "Konfigurasi berhasil dipulihkan!");
  pumpUntil([&] { return savedRowNames(*explorer).size() == 3; }, 2000);
}

TEST_F(BackupRestoreDialogTest, BackupOverAnExistingFileReplacesItWholeForTheOwnerOnly) {
  const std::string path = dir + "/old_backup.json";
  test::writeText(path, "an older file, readable by everyone");
  chmod(path.c_str(), 0644);
  auto* dialog = open("backup-button");
  ASSERT_NE(dialog, nullptr);
  act([&] { saveAs(path); });
  EXPECT_EQ(dialogOnScreen(), nullptr);
  EXPECT_EQ(lastNotice(), "Backup berhasil disimpan!");
  EXPECT_EQ(test::modeOf(path), 0600u);
  EXPECT_EQ(Json::parse(*test::readText(path))["connections"].size(), 2u);
  EXPECT_EQ(test::listFolder(dir), std::vector<std::string>{"old_backup.json"});
}

TEST_F(BackupRestoreDialogTest, FailedBackupWriteShowsTheErrorAndKeepsTheDialog) {
  auto* dialog = open("backup-button");
  ASSERT_NE(dialog, nullptr);
  // A folder nobody can create files in, root included.
  act([&] { saveAs("/proc/sftp_prellix_backup.json"); });
  EXPECT_EQ(dialogOnScreen(), dialog);
  EXPECT_EQ(lastNotice().rfind("Gagal menyimpan backup: ", 0), 0u) << lastNotice();
  EXPECT_GT(lastNotice().size(), std::string("Gagal menyimpan backup: ").size());
  EXPECT_NE(access("/proc/sftp_prellix_backup.json", F_OK), 0);
}

TEST_F(BackupRestoreDialogTest, RestoreFinishingAfterTheDialogClosedOnlyMerges) {
  const std::string backup = dir + "/carol.json";
  test::writeText(
      backup,
      Json{{"connections", Json::array({server("s3", "carol").toJson()})}, {"export_version", 2}}.dump());
  auto* dialog = open("restore-button");
  ASSERT_NE(dialog, nullptr);
  find<Gtk::Button>(*dialog, "backup-action").clicked();
  auto* chooser = chooserTitled("Pilih File Backup");
  ASSERT_NE(chooser, nullptr);
  // The dialog goes while its chooser is still open (its window closing, say).
  dialog->response(Gtk::RESPONSE_CANCEL);
  test::settle();
  pick(backup);
  // The merge still happens and the dialog shows nothing; the window's lists
  // follow the changed file as they follow any other window's save.
  pumpUntil([] {
    auto text = test::readText(storeFile(StorageService::kConnectionsFile));
    return text && text->find("carol") != std::string::npos;
  });
  pumpUntil([&] { return savedRowNames(*explorer).size() == 3; });
  EXPECT_TRUE(explorer->notices().history().empty());
}

}  // namespace
}  // namespace prellix
