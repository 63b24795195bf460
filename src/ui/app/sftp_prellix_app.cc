#include "app/sftp_prellix_app.h"

#include <stdexcept>

#include "app/app_theme.h"
#include "features/common/widgets/window_style.h"
#include "features/connection/login_prompt_dialogs.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/explorer_page.h"
#include "features/transfer/transfer_bloc.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"

namespace prellix {

template <class T>
void SftpPrellixApp::SetOnce<T>::set(std::shared_ptr<T> value) {
  if (value_) throw StateError("a root object was assigned twice");
  value_ = std::move(value);
}

SftpPrellixApp::SftpPrellixApp(AppTheme* theme) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), theme_(theme) {
  set_name("sftp-prellix-app");
  // 1. Lifecycle changes are observed from the moment the root is in a window.
  observeLifecycle();
  // 2.-4. The four long-lived objects, each exactly once, in this order.
  SshClientOptions sshOptions = SshClientService::defaultOptions();
  // Unknown host keys and the server's sign-in questions go to the user.
  sshOptions.prompter = std::make_shared<LoginPromptDialogs>();
  sshService_.set(std::make_shared<SshClientService>(std::move(sshOptions)));
  sftpService_.set(std::make_shared<SftpService>(*sshService_));
  // Large files and folders move over extra connections to the same server.
  auto openLane = [ssh = sshService_.shared()](std::string serverId) {
    return ssh->openLane(std::move(serverId));
  };
  transferBloc_.set(std::make_shared<TransferBloc>(*sftpService_, std::move(openLane)));
  explorerBloc_.set(std::make_shared<ExplorerBloc>(*sftpService_, *sshService_, transferBloc_.shared()));
  services_ =
      std::make_unique<AppServices>(AppServices{*sshService_, *sftpService_, *transferBloc_, *explorerBloc_});

  if (theme_) {
    WindowStyle::apply(theme_->brightness());
    themeSubscription_ =
        theme_->signalChanged().connect([](Brightness brightness) { WindowStyle::apply(brightness); });
  } else {
    WindowStyle::apply(Brightness::dark);
  }
  rebuildSettings(explorerBloc_->state());
  stateSubscription_ = explorerBloc_->listen([this](const ExplorerState& state) { rebuildSettings(state); });

  page_ = std::make_unique<ExplorerPage>(*services_);
  pack_start(*page_, true, true);
  page_->show();
}

SftpPrellixApp::~SftpPrellixApp() {
  // 1. No more lifecycle changes.
  lifecycleSubscription_.disconnect();
  hierarchySubscription_.disconnect();
  stateSubscription_.disconnect();
  themeSubscription_.disconnect();
  // The screens borrow the objects below; they go first.
  page_.reset();
  // 2.-4. Explorer, then transfers, then every session starts closing; the
  // closes run on the sessions' own workers and are not waited for.
  explorerBloc_->close();
  transferBloc_->close();
  sshService_->disconnectAll();
  spawn(releaseServicesWhenIdle(explorerBloc_.shared(), transferBloc_.shared(), sftpService_.shared(),
                                sshService_.shared()));
}

Task<void> SftpPrellixApp::releaseServicesWhenIdle(std::weak_ptr<ExplorerBloc> explorer,
                                                   std::weak_ptr<TransferBloc> transfers,
                                                   std::shared_ptr<SftpService> sftp,
                                                   std::shared_ptr<SshClientService> ssh) {
  // A handler still waiting keeps its state machine alive, and it still uses
  // the services by reference: they stay until the last one has finished.
  while (!explorer.expired() || !transfers.expired()) {
    auto pause = delay(kReleasePollMs);
    co_await std::move(pause);
  }
  sftp.reset();
  ssh.reset();
}

void SftpPrellixApp::observeLifecycle() {
  // The lifecycle of a desktop window: shown, hidden, minimised, focused.
  // None of them calls for any action here; the latest one is kept.
  auto attach = [this] {
    lifecycleSubscription_.disconnect();
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (!window) return;
    lifecycleSubscription_ = window->signal_window_state_event().connect(
        [this](GdkEventWindowState* event) {
          lifecycleState_ = event->new_window_state;
          return false;
        },
        false);
  };
  hierarchySubscription_ = signal_hierarchy_changed().connect([attach](Gtk::Widget*) { attach(); });
}

void SftpPrellixApp::rebuildSettings(const ExplorerState& state) {
  // Only the theme mode reaches the application level; any other change is
  // drawn by the screens themselves.
  if (appliedThemeMode_ == state.themeMode()) return;
  appliedThemeMode_ = state.themeMode();
  ++settingsRebuilds_;
  if (theme_) theme_->setThemeMode(static_cast<int>(state.themeMode()));
}

}  // namespace prellix
