// The connection dialog's additions for logins: Host aliases of the OpenSSH
// configuration, the SSH Agent sign-in and the jump hosts field.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "features/common/widgets/window_style.h"
#include "features/connection/connection_dialog.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"
#include "window_fixture.h"

namespace prellix {
namespace {

using test::find;
using test::pumpUntil;
using test::SshdFixture;
using Status = ConnectionDialog::TestStatus;

struct ConnectionLoginOptionsTest : testing::Test {
  void SetUp() override {
    char templ[] = "/tmp/prellix-dialog-config-XXXXXX";
    dir = mkdtemp(templ);
    SshdFixture& sshd = SshdFixture::shared();
    std::ofstream(dir + "/config") << "Host other\n  HostName example.invalid\n"
                                   << "Host work\n  HostName 127.0.0.1\n  Port " << sshd.port() << "\n  User "
                                   << sshd.keyUser() << "\n  IdentityFile "
                                   << sshd.keyPath(test::TestKey::ed25519) << "\n"
                                   << "Host *\n  User nobody\n";
    SshClientOptions options = SshClientService::defaultOptions();
    options.knownHostsPath = dir + "/known_hosts";
    options.userKnownHostsPath.clear();
    options.sshConfigPath = dir + "/config";
    ssh = std::make_unique<SshClientService>(options);
    WindowStyle::apply(Brightness::dark);
    parent.show_all();
    dialog = std::make_unique<ConnectionDialog>(parent, *ssh);
    dialog->show();
    test::settle();
  }
  void TearDown() override {
    dialog.reset();
    test::settle();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  Gtk::Entry& entry(const std::string& name) { return find<Gtk::Entry>(*dialog, name); }

  std::string dir;
  Gtk::Window parent;
  std::unique_ptr<SshClientService> ssh;
  std::unique_ptr<ConnectionDialog> dialog;
};

TEST_F(ConnectionLoginOptionsTest, AliasFillsTheFormAndTheTestedServerRemembersIt) {
  dialog->configCompletion().load();
  pumpUntil([&] { return dialog->configCompletion().aliasCount() == 2; });
  dialog->configCompletion().choose("work");
  pumpUntil([&] {
    return entry("host").get_text() == "127.0.0.1" && dialog->commandText().find(" -i ") != std::string::npos;
  });
  SshdFixture& sshd = SshdFixture::shared();
  EXPECT_EQ(entry("port").get_text(), std::to_string(sshd.port()));
  EXPECT_EQ(entry("username").get_text(), sshd.keyUser());
  EXPECT_TRUE(find<Gtk::RadioButton>(*dialog, "method-key").get_active());
  EXPECT_EQ(dialog->configAlias(), "work");

  find<Gtk::Button>(*dialog, "test-connection").clicked();
  pumpUntil([&] { return dialog->testStatus() != Status::testing; }, 15000);
  ASSERT_EQ(dialog->testStatus(), Status::success) << dialog->bannerText();
  ASSERT_TRUE(dialog->testedConnection());
  EXPECT_EQ(dialog->testedConnection()->sshConfigHost, "work");
  EXPECT_EQ(dialog->testedConnection()->jumpHosts, std::nullopt);

  // Another host is no longer the alias.
  entry("host").set_text("127.0.0.2");
  EXPECT_EQ(dialog->configAlias(), std::nullopt);
}

TEST_F(ConnectionLoginOptionsTest, JumpHostsShowInTheCommandAndTheAgentHasItsOwnPage) {
  entry("host").set_text("10.0.0.9");
  entry("username").set_text("alice");
  entry("jump-hosts").set_text(" bob@bastion:2222,gate ");
  EXPECT_EQ(dialog->commandText(), "ssh -J bob@bastion:2222,gate alice@10.0.0.9");
  find<Gtk::RadioButton>(*dialog, "method-agent").set_active(true);
  EXPECT_TRUE(find<Gtk::Label>(*dialog, "agent-note").get_mapped());
}

}  // namespace
}  // namespace prellix
