#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>

#include "async/task.h"
#include "features/explorer/bloc/explorer_state.h"

namespace prellix {

class AppTheme;
class ExplorerBloc;
class ExplorerPage;
class SftpService;
class SshClientService;
class TransferBloc;

// The long-lived objects every screen borrows from the root. Looking one up
// neither creates nor closes it.
struct AppServices {
  SshClientService& ssh;
  SftpService& sftp;
  TransferBloc& transferBloc;
  ExplorerBloc& explorerBloc;
};

// The root component: creates, once and in this order, the SSH session pool,
// the SFTP service over it, the transfer queue and the explorer state
// machine; shows the explorer page with them; redraws the application-wide
// theme when the explorer's theme mode changes; and tears everything down
// when it goes (explorer closed, then the transfer queue, then every session
// starts disconnecting without being waited for).
class SftpPrellixApp : public Gtk::Box {
 public:
  // theme: the application's look, whose mode follows the explorer state.
  explicit SftpPrellixApp(AppTheme* theme);
  ~SftpPrellixApp() override;
  SftpPrellixApp(const SftpPrellixApp&) = delete;
  SftpPrellixApp& operator=(const SftpPrellixApp&) = delete;

  AppServices& services() { return *services_; }
  ExplorerPage& page() { return *page_; }

  // How often the application settings were rebuilt: on the first state and
  // then once per theme-mode change.
  int settingsRebuilds() const { return settingsRebuilds_; }
  // The last lifecycle state seen (GDK window-state flags of the toplevel).
  GdkWindowState lifecycleState() const { return lifecycleState_; }

 private:
  // Set once: assigning one a second time is an error.
  template <class T>
  class SetOnce {
   public:
    void set(std::shared_ptr<T> value);
    T& operator*() const { return *value_; }
    T* operator->() const { return value_.get(); }
    const std::shared_ptr<T>& shared() const { return value_; }
    explicit operator bool() const { return bool(value_); }

   private:
    std::shared_ptr<T> value_;
  };

  static constexpr int kReleasePollMs = 100;

  void observeLifecycle();
  static Task<void> releaseServicesWhenIdle(std::weak_ptr<ExplorerBloc> explorer,
                                            std::weak_ptr<TransferBloc> transfers,
                                            std::shared_ptr<SftpService> sftp,
                                            std::shared_ptr<SshClientService> ssh);
  void rebuildSettings(const ExplorerState& state);

  AppTheme* theme_;
  SetOnce<SshClientService> sshService_;
  SetOnce<SftpService> sftpService_;
  SetOnce<TransferBloc> transferBloc_;
  SetOnce<ExplorerBloc> explorerBloc_;
  std::unique_ptr<AppServices> services_;
  std::unique_ptr<ExplorerPage> page_;

  std::optional<AppThemeMode> appliedThemeMode_;
  int settingsRebuilds_ = 0;
  sigc::connection stateSubscription_;
  sigc::connection themeSubscription_;
  sigc::connection lifecycleSubscription_;
  sigc::connection hierarchySubscription_;
  GdkWindowState lifecycleState_ = GdkWindowState(0);
};

}  // namespace prellix
