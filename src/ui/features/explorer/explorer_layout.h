#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "async/task.h"
#include "async/task_scope.h"
#include "features/common/widgets/snack_bar_host.h"
#include "features/explorer/bloc/explorer_state.h"
#include "features/explorer/explorer_sidebar.h"
#include "features/explorer/processing_overlay.h"
#include "features/explorer/sidebar_handle.h"
#include "features/explorer/top_toolbar.h"
#include "services/storage_service.h"

namespace prellix {

struct AppServices;
class ExplorerTabBar;
class TransferManagerWidget;

// The frame of the explorer window, top to bottom: the toolbar; the sidebar,
// its drag handle and the main area (tab bar over the active tab's panel);
// the transfer panel along the bottom; the processing overlay over all of it
// while a long operation runs. Explorer errors float up as notices, at the
// bottom of the middle band, above the transfer panel.
//
// It keeps the sidebar's width (220 at start, 140 to 400, never saved) and
// its collapsed flag, which is saved in the settings at every toggle and
// restored when the layout is first shown.
class ExplorerLayout : public Gtk::Overlay {
 public:
  static constexpr double kInitialSidebarWidth = 220;
  static constexpr double kMinSidebarWidth = 140;
  static constexpr double kMaxSidebarWidth = 400;
  static constexpr int kSecretsNoticeMs = 8000;

  explicit ExplorerLayout(AppServices& services);
  ~ExplorerLayout() override;

  double sidebarWidth() const { return sidebarWidth_; }
  bool sidebarCollapsed() const { return sidebarCollapsed_; }
  // True once the saved collapsed flag has been read (or found missing).
  bool sidebarStateLoaded() const { return sidebarStateLoaded_; }
  void toggleSidebar();
  // The toolbar's backup, restore and about buttons open these over the window.
  void openBackupDialog(bool isRestore);
  void openAboutDialog();
  // Adds one drag step to the sidebar's width, clamped to 140..400.
  void dragSidebar(double step);

  TopToolbar& toolbar() { return toolbar_; }
  ExplorerSidebar& sidebar() { return sidebar_; }
  SidebarHandle& sidebarHandle() { return handle_; }
  SnackBarHost& notices() { return notices_; }
  ProcessingOverlay& processingOverlay() { return processing_; }
  // Where the tab bar, the active tab's panels and the transfer panel go.
  Gtk::Box& tabBarSlot() { return tabBarSlot_; }
  Gtk::Stack& panelStack() { return panels_; }
  Gtk::Box& localPanelSlot() { return localPanel_; }
  Gtk::Box& remotePanelSlot() { return remotePanel_; }
  Gtk::Box& transferSlot() { return transferSlot_; }
  ExplorerTabBar& tabBar() { return *tabBar_; }
  TransferManagerWidget& transferPanel() { return *transferPanel_; }

 private:
  void render(const ExplorerState& state);
  void applySidebar();
  void onFirstMap();
  void applySavedSidebar(const nlohmann::ordered_json& settings);
  static Task<void> saveSidebarFlag(StorageService storage, bool collapsed);

  AppServices& services_;
  StorageService storage_;
  // Declared early, so that it goes after the widgets whose signals spawn into it.
  TaskScope tasks_{"the explorer layout"};
  double sidebarWidth_ = kInitialSidebarWidth;
  bool sidebarCollapsed_ = false;
  bool sidebarStateLoaded_ = false;
  bool mappedOnce_ = false;
  std::optional<std::string> lastError_;
  std::optional<std::string> lastConnecting_;
  std::optional<bool> drawnProcessing_;
  std::optional<std::string> drawnProcessingMessage_;

  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  TopToolbar toolbar_;
  Gtk::Overlay noticeArea_;
  Gtk::Box middle_{Gtk::ORIENTATION_HORIZONTAL};
  ExplorerSidebar sidebar_;
  SidebarHandle handle_;
  Gtk::Box main_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box tabBarSlot_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Stack panels_;
  Gtk::Box localPanel_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box remotePanel_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box transferSlot_{Gtk::ORIENTATION_VERTICAL};
  ProcessingOverlay processing_;
  SnackBarHost notices_;
  std::unique_ptr<ExplorerTabBar> tabBar_;
  std::unique_ptr<TransferManagerWidget> transferPanel_;

  sigc::connection explorerSubscription_;
  sigc::connection transferSubscription_;
  sigc::connection sshNoticeSubscription_;
  sigc::connection keyBlock_;
};

}  // namespace prellix
