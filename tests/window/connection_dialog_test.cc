#include "features/connection/connection_dialog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "features/common/widgets/window_style.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"
#include "window_fixture.h"

namespace prellix {
namespace {

using test::find;
using test::pump;
using test::pumpUntil;
using test::SshdFixture;
using Status = ConnectionDialog::TestStatus;

// A TCP port that accepts connections and never says anything: an SSH login
// to it waits for the server's greeting until its time limit.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port nobody listens on.
int closedPort() {
  SilentServer server;
  return server.port();
}

// One pool for the whole program: a test login still running when its test
// ends finishes against a live service.
SshClientService& sharedSsh() {
  static auto* service = std::make_unique<SshClientService>().release();
  return *service;
}

// The dialog that ConnectionDialog::show opened.
ConnectionDialog* openedDialog() {
  for (auto* window : Gtk::Window::list_toplevels())
    if (auto* candidate = dynamic_cast<ConnectionDialog*>(window); candidate && candidate->get_visible())
      return candidate;
  return nullptr;
}

struct ConnectionDialogTest : testing::Test {
  void SetUp() override {
    WindowStyle::apply(Brightness::dark);
    parent.set_default_size(900, 700);
    parent.show_all();
    test::settle();
    dialog = std::make_unique<ConnectionDialog>(parent, ssh);
    dialog->show();
    test::settle();
  }
  void TearDown() override {
    dialog.reset();
    test::settle();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Opens a dialog through show(); the outer optional fills once show() completes.
  std::shared_ptr<std::optional<std::optional<ServerConnection>>> showDialog() {
    auto owned = std::make_shared<std::optional<std::optional<ServerConnection>>>();
    spawn([](Gtk::Window* window, SshClientService* ssh,
             std::shared_ptr<std::optional<std::optional<ServerConnection>>> out) -> Task<void> {
      auto shown = ConnectionDialog::show(window, ssh);
      out->emplace(co_await std::move(shown));
    }(&parent, &ssh, owned));
    return owned;
  }

  Gtk::Entry& entry(const std::string& name) { return find<Gtk::Entry>(*dialog, name); }
  std::string fieldError(const std::string& name) {
    auto& label = find<Gtk::Label>(*dialog, name + "-error");
    return label.get_visible() ? std::string(label.get_text()) : std::string();
  }
  Gtk::Button& button(const std::string& name) { return find<Gtk::Button>(*dialog, name); }
  std::string accessibleName(Gtk::Widget& widget) { return widget.get_accessible()->get_name(); }
  void fill(const std::string& host, const std::string& port, const std::string& user) {
    entry("host").set_text(host);
    entry("port").set_text(port);
    entry("username").set_text(user);
  }
  void testAndWait(int timeoutMs = 15000) {
    button("test-connection").clicked();
    EXPECT_EQ(dialog->testStatus(), Status::testing);
    pumpUntil([&] { return dialog->testStatus() != Status::testing; }, timeoutMs);
  }
  std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  Gtk::Window parent;
  SshClientService& ssh = sharedSsh();
  std::unique_ptr<ConnectionDialog> dialog;
  std::string dir = test::tempDir();
};

TEST_F(ConnectionDialogTest, StartsEmptyWithThePortAndThePasswordMethod) {
  EXPECT_EQ(entry("host").get_text(), "");
  EXPECT_EQ(entry("port").get_text(), "22");
  EXPECT_EQ(entry("username").get_text(), "");
  EXPECT_FALSE(entry("password").get_visibility());
  EXPECT_EQ(entry("password").get_placeholder_text(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(dialog->commandText(), "ssh <user>@<host>");
  EXPECT_EQ(dialog->testStatus(), Status::idle);
  EXPECT_EQ(dialog->bannerText(), "");
  EXPECT_TRUE(test::onScreen(button("test-connection")));
  EXPECT_FALSE(test::onScreen(button("dialog-connect")));
  EXPECT_EQ(accessibleName(button("test-connection")), "Test Connection");
  EXPECT_EQ(accessibleName(entry("host")), "Host / IP");
  EXPECT_EQ(dialog->get_title(), "New SSH Connection");
}

TEST_F(ConnectionDialogTest, ValidatorsRunOnlyWhenTestIsPressed) {
  entry("port").set_text("");
  EXPECT_EQ(fieldError("port"), "");
  EXPECT_EQ(dialog->commandText(), "ssh <user>@<host>");
  button("test-connection").clicked();
  EXPECT_EQ(fieldError("host"), "Required");
  EXPECT_EQ(fieldError("port"), "Invalid");
  EXPECT_EQ(fieldError("username"), "Required");
  EXPECT_EQ(dialog->testStatus(), Status::idle);

  fill("  ", "70000", "root");
  button("test-connection").clicked();
  EXPECT_EQ(fieldError("host"), "Required");
  EXPECT_EQ(fieldError("port"), "Invalid");
  EXPECT_EQ(fieldError("username"), "");
  EXPECT_EQ(dialog->testStatus(), Status::idle);
}

TEST_F(ConnectionDialogTest, PortTakesDigitsOnlyAndPreviewFollowsEveryEdit) {
  auto& port = entry("port");
  port.set_text("");
  int position = 0;
  port.insert_text("2a2", 3, position);
  port.set_position(-1);
  position = port.get_text_length();
  port.insert_text("x2-2", 4, position);
  EXPECT_EQ(port.get_text(), "2222");
  EXPECT_EQ(dialog->commandText(), "ssh -p 2222 <user>@<host>");
  entry("username").set_text("deploy");
  EXPECT_EQ(dialog->commandText(), "ssh -p 2222 deploy@<host>");
  entry("host").set_text("files.example.org");
  EXPECT_EQ(dialog->commandText(), "ssh -p 2222 deploy@files.example.org");
  EXPECT_EQ(find<Gtk::Label>(*dialog, "command-preview").get_text(), "ssh -p 2222 deploy@files.example.org");
}

TEST_F(ConnectionDialogTest, CopyPutsTheCommandOnTheClipboardWithANotice) {
  fill("10.1.2.3", "2200", "ops");
  button("copy-command").clicked();
  test::settle();
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "ssh -p 2200 ops@10.1.2.3");
  EXPECT_EQ(dialog->notices().currentText(), "SSH command copied");
}

TEST_F(ConnectionDialogTest, KeyMethodNeedsALoadedKey) {
  fill("127.0.0.1", "22", "root");
  find<Gtk::RadioButton>(*dialog, "method-key").set_active(true);
  test::settle();
  EXPECT_TRUE(test::onScreen(entry("passphrase")));
  button("test-connection").clicked();
  EXPECT_EQ(dialog->testStatus(), Status::idle);
  EXPECT_EQ(dialog->notices().currentText(), "Pilih file private key terlebih dahulu");
  EXPECT_EQ(dialog->notices().currentTone(), NoticeTone::warning);
}

TEST_F(ConnectionDialogTest, ChoosingKeyFiles) {
  find<Gtk::RadioButton>(*dialog, "method-key").set_active(true);
  fill("h", "22", "u");
  auto& chooser = button("key-chooser");
  EXPECT_EQ(accessibleName(chooser), "Browse private key file\u2026");

  const std::string keyPath = writeFile(
      "my key file", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
  dialog->chooseKeyFile(keyPath);
  pumpUntil([&] { return accessibleName(chooser) == "my key file"; });
  EXPECT_EQ(dialog->commandText(), "ssh -i \"" + keyPath + "\" u@h");
  EXPECT_TRUE(test::onScreen(button("key-clear")));
  pump(300);
  test::snapshot(*dialog, "connection_dialog_key");

  // A file without a private key is refused and keeps the earlier key.
  dialog->chooseKeyFile(writeFile("id_ed25519.pub", "ssh-ed25519 AAAAC3Nza me@host\n"));
  pumpUntil([&] { return !dialog->notices().currentText().empty(); });
  EXPECT_EQ(dialog->notices().currentText(),
            "File bukan private key yang valid (harus mengandung \"PRIVATE KEY\")");
  EXPECT_EQ(dialog->notices().currentTone(), NoticeTone::danger);
  EXPECT_EQ(dialog->commandText(), "ssh -i \"" + keyPath + "\" u@h");

  // A file that cannot be read names the failure.
  dialog->chooseKeyFile(dir + "/missing");
  pumpUntil([&] { return dialog->notices().history().size() == 2; });
  EXPECT_EQ(dialog->notices().history().back().rfind("Gagal membaca file: ", 0), 0u)
      << dialog->notices().history().back();

  // The x forgets the key.
  button("key-clear").clicked();
  EXPECT_EQ(accessibleName(chooser), "Browse private key file\u2026");
  EXPECT_EQ(dialog->commandText(), "ssh u@h");
}

TEST_F(ConnectionDialogTest, BrowseOpensTheDesktopChooser) {
  find<Gtk::RadioButton>(*dialog, "method-key").set_active(true);
  test::settle();
  button("key-chooser").clicked();
  Gtk::Window* chooser = nullptr;
  pumpUntil([&] {
    for (auto* window : Gtk::Window::list_toplevels())
      if (window->get_title() == "Select SSH Private Key" && window->get_visible()) chooser = window;
    return chooser != nullptr;
  });
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(chooser->get_modal());
  auto* asDialog = dynamic_cast<Gtk::Dialog*>(chooser);
  ASSERT_NE(asDialog, nullptr);
  asDialog->response(Gtk::RESPONSE_CANCEL);
  pumpUntil([&] { return !chooser->get_visible(); });
  EXPECT_EQ(accessibleName(button("key-chooser")), "Browse private key file\u2026");
}

TEST_F(ConnectionDialogTest, UnreachablePortFailsWithAShakingBanner) {
  fill("127.0.0.1", std::to_string(closedPort()), "root");
  testAndWait();
  EXPECT_EQ(dialog->testStatus(), Status::failed);
  EXPECT_FALSE(dialog->bannerText().empty());
  EXPECT_NE(dialog->bannerText(), "Koneksi berhasil! Klik Connect untuk mulai.");
  EXPECT_TRUE(find<Gtk::Label>(*dialog, "status-banner-text").get_selectable());
  auto& banner = find<Gtk::Widget>(*dialog, "status-banner");
  EXPECT_TRUE(banner.get_style_context()->has_class("banner-failed"));
  // The shake moves the banner and settles 4 pixels to the right.
  std::set<long> shifts;
  for (int i = 0; i < 40; ++i) {
    shifts.insert(std::lround(dialog->bannerShift()));
    pump(12);
  }
  EXPECT_GT(shifts.size(), 1u);
  pump(300);
  EXPECT_DOUBLE_EQ(dialog->bannerShift(), 4.0);
  EXPECT_TRUE(test::onScreen(button("test-connection")));
  EXPECT_TRUE(button("test-connection").get_sensitive());
}

TEST_F(ConnectionDialogTest, SilentServerShowsTestingThenTimesOutWithinTenSeconds) {
  SilentServer server;
  fill("127.0.0.1", std::to_string(server.port()), "root");
  const auto started = std::chrono::steady_clock::now();
  button("test-connection").clicked();
  test::settle();
  EXPECT_EQ(dialog->testStatus(), Status::testing);
  EXPECT_EQ(dialog->bannerText(), "Menghubungkan ke 127.0.0.1:" + std::to_string(server.port()) + "\u2026");
  EXPECT_FALSE(button("test-connection").get_sensitive());
  EXPECT_EQ(accessibleName(button("test-connection")), "Testing\u2026");
  EXPECT_TRUE(find<Gtk::Widget>(*dialog, "status-banner").get_style_context()->has_class("banner-testing"));
  pumpUntil([&] { return dialog->testStatus() != Status::testing; }, 60000);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(dialog->testStatus(), Status::failed);
  // The dialog's own limit of 10 s, not the pool's 20 s: the upper bound
  // leaves a loaded machine 9 s of slack.
  EXPECT_GE(elapsed, std::chrono::milliseconds(9000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(19000));
}

TEST_F(ConnectionDialogTest, EditDuringTestDropsItsResult) {
  SilentServer server;
  fill("127.0.0.1", std::to_string(server.port()), "root");
  button("test-connection").clicked();
  EXPECT_EQ(dialog->testStatus(), Status::testing);
  entry("host").set_text("127.0.0.2");
  EXPECT_EQ(dialog->testStatus(), Status::idle);
  EXPECT_EQ(dialog->bannerText(), "");
  EXPECT_TRUE(button("test-connection").get_sensitive());
}

TEST_F(ConnectionDialogTest, ClosingDuringATestCompletesWithNothing) {
  SilentServer server;
  fill("127.0.0.1", std::to_string(server.port()), "root");
  dialog.reset();
  auto owned = showDialog();
  test::settle();
  ConnectionDialog* opened = openedDialog();
  ASSERT_NE(opened, nullptr);
  find<Gtk::Entry>(*opened, "host").set_text("127.0.0.1");
  find<Gtk::Entry>(*opened, "port").set_text(std::to_string(server.port()));
  find<Gtk::Entry>(*opened, "username").set_text("root");
  find<Gtk::Button>(*opened, "test-connection").clicked();
  EXPECT_EQ(opened->testStatus(), Status::testing);
  find<Gtk::Button>(*opened, "cancel").clicked();
  pumpUntil([&] { return owned->has_value(); });
  EXPECT_FALSE(owned->value().has_value());
  // The login still running ends later without touching the closed dialog.
  pump(200);
}

TEST_F(ConnectionDialogTest, ClickOutsideDismisses) {
  bool responded = false;
  int response = 0;
  dialog->signal_response().connect([&](int id) {
    responded = true;
    response = id;
  });
  // A press on the parent window while the modal dialog holds the grab.
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(parent.get_window()->gobj()));
  event->button.button = 1;
  event->button.x = 5;
  event->button.y = 5;
  event->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
  test::settle();
  EXPECT_TRUE(responded);
  EXPECT_EQ(response, Gtk::RESPONSE_CANCEL);
}

// The login through the real server, by key (always possible) and by password
// (when the test accounts exist).
TEST_F(ConnectionDialogTest, SuccessfulTestOffersConnectAndReturnsTheTestedServer) {
  auto& sshd = SshdFixture::shared();
  const bool byPassword = SshdFixture::hasAccounts();
  const std::string user = byPassword ? SshdFixture::passwordUser() : sshd.keyUser();
  fill(" " + sshd.host() + " ", std::to_string(sshd.port()), user);
  if (byPassword) {
    entry("password").set_text(SshdFixture::password());
  } else {
    find<Gtk::RadioButton>(*dialog, "method-key").set_active(true);
    dialog->chooseKeyFile(sshd.keyPath(test::TestKey::ed25519));
    pumpUntil([&] { return find<Gtk::Button>(*dialog, "key-clear").get_visible(); });
  }
  testAndWait();
  ASSERT_EQ(dialog->testStatus(), Status::success) << dialog->bannerText();
  EXPECT_EQ(dialog->bannerText(), "Koneksi berhasil! Klik Connect untuk mulai.");
  // The buttons cross-fade; then only "Connect" is on screen.
  pumpUntil([&] { return !test::onScreen(button("test-connection")); });
  EXPECT_TRUE(test::onScreen(button("dialog-connect")));
  EXPECT_EQ(accessibleName(button("dialog-connect")), "Connect");

  const auto& tested = *dialog->testedConnection();
  EXPECT_EQ(tested.host, sshd.host());
  EXPECT_EQ(tested.port, sshd.port());
  EXPECT_EQ(tested.username, user);
  EXPECT_EQ(tested.displayName, user + "@" + sshd.host());
  EXPECT_EQ(tested.id.size(), 36u);
  EXPECT_EQ(tested.id[14], '4');
  if (byPassword) {
    EXPECT_EQ(tested.authMethod, SshAuthMethod::password);
    EXPECT_EQ(tested.password, SshdFixture::password());
    EXPECT_EQ(tested.privateKeyPath, std::nullopt);
  } else {
    EXPECT_EQ(tested.authMethod, SshAuthMethod::privateKey);
    EXPECT_EQ(tested.password, std::nullopt);
    EXPECT_EQ(tested.privateKeyPath, sshd.keyPath(test::TestKey::ed25519));
  }
  EXPECT_EQ(tested.passphrase, std::nullopt);

  // Any edit returns to the test.
  entry("host").set_text("localhost");
  test::settle();
  EXPECT_EQ(dialog->testStatus(), Status::idle);
  EXPECT_FALSE(dialog->testedConnection().has_value());
  pumpUntil([&] { return !test::onScreen(button("dialog-connect")); });
  EXPECT_TRUE(test::onScreen(button("test-connection")));
}

TEST_F(ConnectionDialogTest, ConnectCompletesShowWithTheTestedServer) {
  auto& sshd = SshdFixture::shared();
  dialog.reset();
  auto owned = showDialog();
  test::settle();
  ConnectionDialog* opened = openedDialog();
  ASSERT_NE(opened, nullptr);
  find<Gtk::Entry>(*opened, "host").set_text(sshd.host());
  find<Gtk::Entry>(*opened, "port").set_text(std::to_string(sshd.port()));
  find<Gtk::Entry>(*opened, "username").set_text(sshd.keyUser());
  find<Gtk::RadioButton>(*opened, "method-key").set_active(true);
  opened->chooseKeyFile(sshd.keyPath(test::TestKey::ed25519Encrypted));
  pumpUntil([&] { return find<Gtk::Button>(*opened, "key-clear").get_visible(); });
  find<Gtk::Entry>(*opened, "passphrase").set_text(SshdFixture::keyPassphrase());
  find<Gtk::Button>(*opened, "test-connection").clicked();
  pumpUntil([&] { return opened->testStatus() != Status::testing; }, 15000);
  ASSERT_EQ(opened->testStatus(), Status::success) << opened->bannerText();
  find<Gtk::Button>(*opened, "dialog-connect").clicked();
  pumpUntil([&] { return owned->has_value(); });
  ASSERT_TRUE(owned->value().has_value());
  EXPECT_EQ(owned->value()->passphrase, SshdFixture::keyPassphrase());
  EXPECT_EQ(owned->value()->authMethod, SshAuthMethod::privateKey);
}

TEST_F(ConnectionDialogTest, WrongPasswordFails) {
  if (!SshdFixture::hasAccounts()) GTEST_SKIP() << "the password account exists only for root";
  auto& sshd = SshdFixture::shared();
  fill(sshd.host(), std::to_string(sshd.port()), SshdFixture::passwordUser());
  entry("password").set_text("not the password");
  testAndWait();
  EXPECT_EQ(dialog->testStatus(), Status::failed);
  EXPECT_FALSE(dialog->bannerText().empty());
}

}  // namespace
}  // namespace prellix
