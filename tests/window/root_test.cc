/*
 * Runs the application's root widget in a real window and checks what reaches it from the
 * explorer's state machine. The fixture builds a theme, a window and the root for each test; a
 * test then adds events and pumps the main loop until the state shows their effect. One test
 * counts settings rebuilds to tell theme changes from other changes. The other opens two SSH
 * sessions, destroys the window and watches the kernel's connection tables until both are gone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/app_theme.h"
#include "app/sftp_prellix_app.h"
#include "features/explorer/explorer_page.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"
#include "window_fixture.h"

namespace prellix {
namespace {

using test::pumpUntil;
using test::SshdFixture;

// Established TCP connections to a local port, from the kernel's table.
int connectionsTo(int port) {
  // Ports are in hexadecimal after the colon: a remote field ending in ":08AE" is port 2222.
  // Matching the remote side counts a loopback connection once, at the client's end, although both
  // ends are listed. A table that cannot be opened adds nothing.
  int count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // Skips the column headings.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = remote.rfind(':');
      if (state == "01" && colon != std::string::npos &&
          std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
        ++count;
    }
  }
  return count;
}

// The window owns the managed root, so root and explorer() must not be used once the window is
// reset. The theme is declared before the window and therefore outlives it.
struct RootTest : testing::Test {
  void SetUp() override {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1280, 800);
    root = Gtk::make_managed<SftpPrellixApp>(&theme);
    window->add(*root);
    window->show_all();
    test::settle();
  }
  void TearDown() override {
    // Does nothing if the test has already reset the window. The pump lets work queued by the
    // teardown run while the theme still exists.
    window.reset();
    test::pump(150);
  }
  ExplorerBloc& explorer() { return root->services().explorerBloc; }

  AppTheme theme;
  std::unique_ptr<Gtk::Window> window;
  SftpPrellixApp* root = nullptr;
};

TEST_F(RootTest, ShowsTheExplorerAndRebuildsSettingsOnlyOnThemeChanges) {
  EXPECT_TRUE(test::onScreen(root->page()));
  // Once the start-up load is over, further rebuilds can be put down to the events sent below.
  pumpUntil([&] { return root->page().layout().sidebarStateLoaded(); });
  EXPECT_EQ(root->settingsRebuilds(), 1);
  EXPECT_EQ(theme.themeMode(), ThemeMode::dark);

  explorer().add(ChangeThemeModeEvent{AppThemeMode::light});
  pumpUntil([&] { return explorer().state().themeMode() == AppThemeMode::light; });
  EXPECT_EQ(root->settingsRebuilds(), 2);
  EXPECT_EQ(theme.themeMode(), ThemeMode::light);
  EXPECT_EQ(theme.brightness(), Brightness::light);

  // Other changes leave the application level alone.
  explorer().add(NavigateToEvent{kLocalId, "/tmp"});
  pumpUntil([&] { return explorer().state().tabs().front().currentPath() == "/tmp"; });
  explorer().add(SelectTabEvent{kLocalId});
  // There is no state to wait for here, so an unwanted rebuild gets a fixed time to appear.
  test::pump(100);
  EXPECT_EQ(root->settingsRebuilds(), 2);

  explorer().add(ChangeThemeModeEvent{AppThemeMode::system});
  pumpUntil([&] { return explorer().state().themeMode() == AppThemeMode::system; });
  EXPECT_EQ(root->settingsRebuilds(), 3);
  EXPECT_EQ(theme.themeMode(), ThemeMode::system);
}

TEST_F(RootTest, ClosingTheWindowClosesEverySession) {
  if (!SshdFixture::hasAccounts()) GTEST_SKIP() << "two accounts exist only for root";
  auto& sshd = SshdFixture::shared();
  // The server is shared with other tests and may already have connections, so counts are compared
  // with this one: starting from 1, at least 3 are expected, then 1 or fewer.
  const int before = connectionsTo(sshd.port());
  ServerConnection byKey("66666666-6666-4666-8666-666666666666", sshd.host(), sshd.port(), sshd.keyUser(),
                         std::nullopt, SshAuthMethod::privateKey, std::nullopt,
                         sshd.keyPath(test::TestKey::ed25519));
  ServerConnection byPassword("77777777-7777-4777-8777-777777777777", sshd.host(), sshd.port(),
                              SshdFixture::passwordUser(), std::nullopt, SshAuthMethod::password,
                              SshdFixture::password());
  explorer().add(ConnectServerEvent{byKey, std::nullopt});
  explorer().add(ConnectServerEvent{byPassword, std::nullopt});
  pumpUntil([&] { return explorer().state().connections().size() == 2; }, 30000);
  ASSERT_EQ(explorer().state().connections().size(), 2u) << explorer().state().errorMessage().value_or("");
  EXPECT_GE(connectionsTo(sshd.port()), before + 2);

  // Nothing is disconnected explicitly; destroying the window alone has to end both sessions.
  window.reset();
  pumpUntil([&] { return connectionsTo(sshd.port()) <= before; }, 10000);
}

}  // namespace
}  // namespace prellix
