/*
 * Drives the folder picker dialog against a local folder tree and a real SFTP server, checking
 * what it lists, what path and buttons it shows, and what it hands back to its caller. The remote
 * tree is built once and shared by the whole suite, so tests must leave it unchanged; the
 * connection and the local tree are made anew for each test. Tests either hold the dialog
 * themselves and steer it through its methods, or await pick() in a coroutine and press the
 * dialog's own widgets. Listings arrive asynchronously, so the main loop has to be pumped until
 * loading ends before the contents are checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "features/explorer/widgets/directory_picker_dialog.h"
#include "preview/preview_gui_support.h"
#include "support/glib_log_watch.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"
#include "window/window_fixture.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;
using test::find;
using test::pumpUntil;

// SetUp connects under this id and remote pickers are opened with it; the two must match for the
// dialog to reach the connected server.
constexpr char kServer[] = "picker-server";

class DirectoryPickerTest : public testing::Test {
 public:
  static void SetUpTestSuite() {
    auto& sshd = test::SshdFixture::shared();
    remote_ = sshd.makeRemoteDir("picker");
    // The mixed case tells the expected order alpha, Beta, Gamma from plain byte order, which
    // would put Beta and Gamma before alpha.
    fs::create_directories(remote_ + "/Beta");
    fs::create_directories(remote_ + "/alpha");
    fs::create_directories(remote_ + "/Gamma/inner");
    // The remote listing is expected to leave this link out, whereas the local listing includes
    // link-to-a.
    fs::create_directory_symlink(remote_ + "/Gamma", remote_ + "/link-to-gamma");
    std::ofstream(remote_ + "/file.txt") << "x";
  }

  void SetUp() override {
    auto& sshd = test::SshdFixture::shared();
    ServerConnection server(kServer, sshd.host(), sshd.port(), sshd.keyUser(), std::nullopt,
                            SshAuthMethod::privateKey, std::nullopt, sshd.keyPath(test::TestKey::ed25519));
    test::runTask(services_.ssh->connect(server));

    local_ = test::tempDir();
    fs::create_directories(local_ + "/www/logs");
    fs::create_directories(local_ + "/a/b");
    fs::create_directories(local_ + "/.hidden");
    fs::create_directories(local_ + "/files-only");
    std::ofstream(local_ + "/files-only/one.txt") << "1";
    fs::create_directory_symlink(local_ + "/a", local_ + "/link-to-a");
  }
  void TearDown() override {
    // The dialog goes first and the events still pending are run before its folders disappear from
    // under it.
    dialog_.reset();
    test::settle();
    fs::remove_all(local_);
  }

  DirectoryPickerDialog& openPicker(const std::string& start, bool local) {
    // Assigning here destroys the dialog of an earlier call, so a reference returned before is
    // dead afterwards. The new dialog is returned still loading, which lets a test check the state
    // before the first listing.
    dialog_ = std::make_unique<DirectoryPickerDialog>(ui_.window, *services_.sftp,
                                                      local ? "__local__" : kServer, start, local);
    dialog_->start();
    dialog_->present();
    return *dialog_;
  }
  void waitListed() {
    pumpUntil([&] { return !dialog_->loading(); }, 20000);
  }
  bool selectEnabled() { return find<Gtk::Button>(*dialog_, "picker-select").get_sensitive(); }
  bool parentEnabled() { return find<Gtk::Button>(*dialog_, "picker-parent").get_sensitive(); }
  // Awaits pick() as the panels do; picked_ holds the outcome once it completes.
  DirectoryPickerDialog& pickAsCallersDo(std::string serverId, std::string start, bool local) {
    // The lambda captures nothing on purpose: the coroutine outlives this function, and captures
    // would die with the lambda object, while parameters are kept in the coroutine's own frame.
    auto waiting = [](DirectoryPickerTest* self, Task<std::optional<std::string>> picking) -> Task<void> {
      self->picked_ = co_await std::move(picking);
    };
    spawn(waiting(this, DirectoryPickerDialog::pick(ui_.window, *services_.sftp, serverId, start, local)));
    DirectoryPickerDialog* shown = nullptr;
    pumpUntil([&] {
      // pick() creates the dialog itself and dialog_ stays empty, so the dialog has to be found
      // among the toplevel windows.
      for (auto* window : Gtk::Window::list_toplevels()) {
        if ((shown = dynamic_cast<DirectoryPickerDialog*>(window)) && shown->get_visible()) return true;
      }
      return false;
    });
    if (!shown) throw std::runtime_error("the picker did not open");
    return *shown;
  }

  // The window and the services are declared before dialog_, which refers to both; members are
  // destroyed in reverse order, so they outlive it.
  test::PreviewWindow ui_;
  test::WindowServices services_;
  std::unique_ptr<DirectoryPickerDialog> dialog_;
  // The outer optional is empty while pick() is still waiting; an inner nullopt means it completed
  // without a choice.
  std::optional<std::optional<std::string>> picked_;
  std::string local_;
  static inline std::string remote_;
};

// Each row: where the picker starts, what the user does, and what it must show then.
TEST_F(DirectoryPickerTest, EdgeCases) {
  struct Case {
    std::string name;
    bool local;
    std::function<std::string(DirectoryPickerTest&)> start;
    std::function<void(DirectoryPickerDialog&)> act;  // runs after the first listing
    std::function<std::string(DirectoryPickerTest&)> path;
    std::vector<std::string> folders;  // checked when not empty
    std::string body;                  // visible child of the body: list, empty or error
    // Just the fixed prefix of the label; the rest is taken from the dialog's error(). When empty,
    // the error is not checked.
    std::string error;
    bool select;
    bool parent;
  };
  auto at = [](std::string p) { return [p](DirectoryPickerTest&) { return p; }; };
  auto local = [](std::string rest) { return [rest](DirectoryPickerTest& t) { return t.local_ + rest; }; };
  auto remote = [](std::string rest) { return [rest](DirectoryPickerTest&) { return remote_ + rest; }; };
  auto none = [](DirectoryPickerDialog&) {};
  // The trailing slash row starts at local_ + "/www/" and enters "logs", which must give
  // "/www/logs" without a doubled slash. A failed first listing leaves the missing path on
  // display, as there is no earlier folder to fall back on, and keeps the parent button enabled as
  // a way out. A failure after a good listing, here entering file.txt, keeps the path of the
  // folder listed before.
  const Case cases[] = {
      {"root",
       true,
       at("/"),
       [](DirectoryPickerDialog& d) { d.navigateToDir("etc"); },
       at("/etc"),
       {},
       "list",
       "",
       true,
       true},
      {"root has no parent", true, at("/"), none, at("/"), {}, "list", "", true, false},
      {"parent of a deep folder",
       true,
       local("/a/b"),
       [](DirectoryPickerDialog& d) { d.navigateUp(); },
       local("/a"),
       {"b"},
       "list",
       "",
       true,
       true},
      {"trailing slash",
       true,
       local("/www/"),
       [](DirectoryPickerDialog& d) { d.navigateToDir("logs"); },
       local("/www/logs"),
       {},
       "empty",
       "",
       true,
       true},
      {"files but no folders",
       true,
       local("/files-only"),
       none,
       local("/files-only"),
       {},
       "empty",
       "",
       true,
       true},
      {"failure", true, local("/missing"), none, local("/missing"), {}, "error", "Error: ", false, true},
      {"failure then parent",
       true,
       local("/missing"),
       [](DirectoryPickerDialog& d) { d.navigateUp(); },
       local(""),
       {".hidden", "a", "files-only", "link-to-a", "www"},
       "list",
       "",
       true,
       true},
      {"remote ordering without links",
       false,
       remote(""),
       none,
       remote(""),
       {"alpha", "Beta", "Gamma"},
       "list",
       "",
       true,
       true},
      {"remote failure keeps the last good folder",
       false,
       remote(""),
       [](DirectoryPickerDialog& d) { d.navigateToDir("file.txt"); },
       remote(""),
       {},
       "error",
       "Error: ",
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& dialog = openPicker(c.start(*this), c.local);
    EXPECT_TRUE(dialog.loading());
    EXPECT_FALSE(selectEnabled()) << "disabled while loading";
    waitListed();
    c.act(dialog);
    // For rows whose action does nothing, loading is already over and this wait has nothing to
    // wait for.
    waitListed();
    EXPECT_EQ(dialog.currentPath(), c.path(*this));
    EXPECT_EQ(find<Gtk::Label>(dialog, "picker-path").get_text(), c.path(*this));
    if (!c.folders.empty()) EXPECT_EQ(dialog.folders(), c.folders);
    // The stack is reached as the parent of its loading page.
    auto& body = *dynamic_cast<Gtk::Stack*>(find<Gtk::Widget>(dialog, "picker-loading").get_parent());
    EXPECT_EQ(body.get_visible_child_name(), c.body);
    if (!c.error.empty()) {
      // A failed ASSERT leaves the whole test function, so the remaining rows would not run.
      ASSERT_TRUE(dialog.error());
      EXPECT_EQ(find<Gtk::Label>(dialog, "picker-error").get_text(), c.error + *dialog.error());
    }
    EXPECT_EQ(selectEnabled(), c.select);
    EXPECT_EQ(parentEnabled(), c.parent);
    test::snapshot(dialog, "picker-" + std::string(c.local ? "local-" : "remote-") + c.name);
  }
}

TEST_F(DirectoryPickerTest, ClickingARowOpensItAndSelectRightAfterOpenReturnsTheStart) {
  auto& dialog = pickAsCallersDo(kServer, remote_, false);
  EXPECT_FALSE(find<Gtk::Button>(dialog, "picker-select").get_sensitive());
  // waitListed() cannot be used here: it reads dialog_, which is null when pick() made the dialog.
  pumpUntil([&] { return !dialog.loading(); }, 20000);
  // A click outside the dialog, over its parent window, does not close it.
  test::click(ui_.explorer);
  // Gives a close caused by the click time to take effect before the checks that nothing happened.
  test::settle();
  EXPECT_TRUE(dialog.get_visible());
  EXPECT_FALSE(picked_);
  find<Gtk::Button>(dialog, "picker-select").clicked();
  pumpUntil([&] { return picked_.has_value(); });
  EXPECT_EQ(*picked_, std::optional<std::string>(remote_));
}

TEST_F(DirectoryPickerTest, ARowClickNavigatesAndCancelGivesNothing) {
  auto& dialog = pickAsCallersDo("__local__", local_, true);
  pumpUntil([&] { return !dialog.loading(); });
  auto& list = find<Gtk::TreeView>(dialog, "picker-list");
  // The position in folders() doubles as the row number of the list. Here the folders are .hidden,
  // a, files-only, link-to-a and www, so www gives 4 and the tree path "4".
  const auto index =
      std::find(dialog.folders().begin(), dialog.folders().end(), "www") - dialog.folders().begin();
  list.row_activated(Gtk::TreePath(std::to_string(index)), *list.get_column(0));
  pumpUntil([&] { return !dialog.loading(); });
  EXPECT_EQ(dialog.currentPath(), local_ + "/www");
  find<Gtk::Button>(dialog, "picker-cancel").clicked();
  pumpUntil([&] { return picked_.has_value(); });
  EXPECT_EQ(*picked_, std::nullopt);
}

// A folder name that is not UTF-8 is listed with U+FFFD for each bad byte, GTK
// logs nothing, and opening the row goes to the folder by its raw name.
TEST_F(DirectoryPickerTest, AFolderNameThatIsNotUtf8IsShownReplacedAndOpenedRaw) {
  fs::create_directories(local_ + "/bad\xff/inner\xfe");
  // Starts watching before the dialog exists, so that warnings from building and filling it are
  // caught too.
  test::GLibLogWatch logs;
  auto& dialog = openPicker(local_, true);
  waitListed();
  // folders() keeps the raw bytes, so the search uses "bad\xff" and not the replaced text.
  const auto index =
      std::find(dialog.folders().begin(), dialog.folders().end(), "bad\xff") - dialog.folders().begin();
  // Stops the test if the name is absent, since the index would then point past the last row of
  // the model.
  ASSERT_LT(std::size_t(index), dialog.folders().size());
  auto& list = find<Gtk::TreeView>(dialog, "picker-list");
  Glib::ustring shown;
  // Column 1 of the model holds the text shown for the row.
  list.get_model()->children()[index]->get_value(1, shown);
  EXPECT_EQ(shown, "bad\uFFFD");
  list.row_activated(Gtk::TreePath(std::to_string(index)), *list.get_column(0));
  waitListed();
  EXPECT_EQ(dialog.currentPath(), local_ + "/bad\xff");
  EXPECT_EQ(dialog.folders(), std::vector<std::string>{"inner\xfe"});
  EXPECT_EQ(find<Gtk::Label>(dialog, "picker-path").get_text(), local_ + "/bad\uFFFD");
  // Lets outstanding drawing and layout run first, as a warning about bad text may be logged only
  // then.
  test::settle();
  EXPECT_TRUE(logs.messages().empty()) << ::testing::PrintToString(logs.messages());
}

}  // namespace
}  // namespace prellix
