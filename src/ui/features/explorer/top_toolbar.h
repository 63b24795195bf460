#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task_scope.h"
#include "features/common/widgets/max_width_box.h"
#include "features/explorer/bloc/explorer_state.h"
#include "features/transfer/transfer_state.h"

namespace prellix {

struct AppServices;
class ExplorerBloc;
class SshClientService;

// The 60-pixel bar along the top of the explorer window, from left to right:
// sidebar toggle, logo, title, the chips of the connected servers, the error
// chip, the transfer chip, the theme button, backup, restore, about, and the
// accent "Connect" button.
class TopToolbar : public Gtk::Box {
 public:
  static constexpr int kHeight = 60;
  // Window widths at which parts of the bar appear.
  static constexpr int kTitleMinWidth = 450;       // title from 450 on
  static constexpr int kTransferCountAbove = 500;  // count text above 500
  static constexpr int kErrorChipAbove = 600;      // error chip above 600
  static constexpr int kErrorChipMaxWidth = 200;

  explicit TopToolbar(AppServices& services);
  ~TopToolbar() override;

  void render(const ExplorerState& state);
  void renderTransfers(const TransferState& state);
  void setSidebarCollapsed(bool collapsed);
  // The width of the whole window, which decides what shows.
  void setWindowWidth(int width);

  sigc::signal<void()>& signalToggleSidebar() { return toggleSidebar_; }
  // The backup, restore and about dialogs are opened by whoever listens.
  sigc::signal<void()>& signalBackup() { return backup_; }
  sigc::signal<void()>& signalRestore() { return restore_; }
  sigc::signal<void()>& signalAbout() { return about_; }

  // The error chip's close icon: it clears the error.
  Gtk::Button& errorDismiss() { return errorDismiss_; }
  Gtk::Widget& errorChip() { return errorChip_; }

  // Opens the connection dialog; a returned connection is connected.
  void openConnectionDialog();

 private:
  class ServerChip;

  void renderChips(const ExplorerState::ConnectionList& connections);
  void renderErrorChip();
  void renderTransferChip();
  void renderThemeButton(AppThemeMode mode);

  AppServices& services_;
  // Declared early, so that it goes after the widgets whose signals spawn into it.
  TaskScope tasks_{"the toolbar"};
  int windowWidth_ = 0;
  std::optional<std::string> errorMessage_;
  int runningTransfers_ = 0;
  std::optional<AppThemeMode> themeMode_;
  std::vector<std::pair<std::string, std::string>> chipKeys_;

  Gtk::Button sidebarToggle_;
  Gtk::Image sidebarIcon_;
  Gtk::Label title_{"SFTP Prellix"};
  Gtk::ScrolledWindow chipScroller_;
  Gtk::Box chipStrip_{Gtk::ORIENTATION_HORIZONTAL, 6};
  std::vector<std::unique_ptr<ServerChip>> chips_;
  MaxWidthBox errorChip_{kErrorChipMaxWidth, Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label errorLabel_;
  Gtk::Button errorDismiss_;
  Gtk::Box transferChip_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Spinner transferSpinner_;
  Gtk::Label transferLabel_;
  Gtk::Button themeButton_;
  Gtk::Image themeIcon_;
  Gtk::Button backupButton_;
  Gtk::Button restoreButton_;
  Gtk::Button aboutButton_;
  Gtk::Button connectButton_;

  sigc::signal<void()> toggleSidebar_;
  sigc::signal<void()> backup_;
  sigc::signal<void()> restore_;
  sigc::signal<void()> about_;
};

// The mode after mode in the theme button's cycle: light, dark, system, light.
AppThemeMode nextThemeMode(AppThemeMode mode);

}  // namespace prellix
