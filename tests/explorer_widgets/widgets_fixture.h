#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/sftp_prellix_app.h"
#include "features/common/widgets/window_style.h"
#include "features/explorer/explorer_page.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"
#include "transfer/fake_executors.h"
#include "window/window_fixture.h"

namespace prellix::test {

// The explorer window with the real state machines: the explorer over a
// real SSH session pool, and the real transfer queue, whose executors either
// move real bytes over SFTP or are ended by the test (so that a transfer
// stays running as long as a case needs).
struct WidgetServices {
  explicit WidgetServices(bool realTransfers = false)
      : transfers(realTransfers
                      ? std::make_shared<TransferBloc>(*sftp)
                      : std::make_shared<TransferBloc>(executors, BackgroundTransferService::instance())) {
    counter = explorer->listen([this](const ExplorerState&) { ++published; });
  }
  ~WidgetServices() {
    counter.disconnect();
    explorer->close();
    transfers->close();
    ssh->disconnectAll();
    pump(50);
  }

  std::shared_ptr<SshClientService> ssh = std::make_shared<SshClientService>();
  std::shared_ptr<SftpService> sftp = std::make_shared<SftpService>(*ssh);
  std::shared_ptr<FakeExecutors> executors = std::make_shared<FakeExecutors>();
  std::shared_ptr<TransferBloc> transfers;
  std::shared_ptr<TestExplorerBloc> explorer = std::make_shared<TestExplorerBloc>(*sftp, *ssh, transfers);
  AppServices services{*ssh, *sftp, *transfers, *explorer};
  int published = 0;
  sigc::connection counter;
};

struct WidgetsTest : testing::Test {
  // Whether transfers move real bytes (else the test ends them).
  virtual bool realTransfers() const { return false; }

  void SetUp() override {
    WindowStyle::apply(Brightness::dark);
    services = std::make_unique<WidgetServices>(realTransfers());
    pumpUntil([this] { return services->published > 0; }, 10000);
    pump(100);
  }
  void TearDown() override {
    window.reset();
    services.reset();
    settle();
  }

  void open(int width = 1280, int height = 800) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    page = Gtk::make_managed<ExplorerPage>(services->services);
    window->add(*page);
    window->show_all();
    pumpUntil([&] { return window->get_allocated_width() == width; });
    settle();
  }

  TestExplorerBloc& bloc() { return *services->explorer; }
  TransferBloc& transfers() { return *services->transfers; }
  const ExplorerState& state() { return bloc().state(); }
  ExplorerLayout& layout() { return page->layout(); }
  void publish(ExplorerState::Changes changes) {
    bloc().publish(state().copyWith(std::move(changes)));
    settle();
  }
  // Sends an event and pumps until the state says it was handled.
  template <class Event>
  void send(Event event, const std::function<bool()>& done, int timeoutMs = 15000) {
    bloc().add(std::move(event));
    pumpUntil(done, timeoutMs);
    settle();
  }

  // A server on the loopback sshd: the password account where there is one
  // (its login runs no shell start-up files of the machine's own), else the
  // key of the current user.
  static ServerConnection sshdServer(const std::string& id = "11111111-1111-4111-8111-111111111111") {
    auto& sshd = SshdFixture::shared();
    if (SshdFixture::hasAccounts()) {
      return ServerConnection(id, sshd.host(), sshd.port(), SshdFixture::passwordUser(), std::nullopt,
                              SshAuthMethod::password, SshdFixture::password());
    }
    return ServerConnection(id, sshd.host(), sshd.port(), sshd.keyUser(), std::nullopt,
                            SshAuthMethod::privateKey, std::nullopt, sshd.keyPath(TestKey::ed25519));
  }
  // Connects the sshd server and waits for its tab.
  std::string connect(const std::string& initialPath = "/") {
    const auto server = sshdServer();
    const auto tabsBefore = state().tabs().size();
    send(
        ConnectServerEvent{server, initialPath},
        [&] { return state().tabs().size() > tabsBefore || state().status() == ExplorerStatus::error; },
        30000);
    // Nothing after this makes sense without the server's tab.
    if (state().tabs().size() <= tabsBefore)
      throw std::runtime_error("not connected: " + state().errorMessage().value_or("no answer"));
    return server.id;
  }

  std::unique_ptr<WidgetServices> services;
  std::unique_ptr<Gtk::Window> window;
  ExplorerPage* page = nullptr;
};

// A key with modifiers on the focused window.
inline void keyWith(Gtk::Window& window, guint keyval, GdkModifierType modifiers) {
  gdk_test_simulate_key(window.get_window()->gobj(), -1, -1, keyval, modifiers, GDK_KEY_PRESS);
  gdk_test_simulate_key(window.get_window()->gobj(), -1, -1, keyval, modifiers, GDK_KEY_RELEASE);
  pump(40);
}

}  // namespace prellix::test
