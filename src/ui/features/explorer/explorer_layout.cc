/*
 * Nests the toolbar, sidebar, panels, notices and transfer panel into one overlay, then keeps them
 * in step with two listened states. Explorer states run through render, which fans them out to the
 * child widgets and compares them with remembered values to decide on notices; transfer states go
 * to the toolbar. Sidebar width and collapsed flag live here and reach the widgets through
 * applySidebar, whether a drag, a toggle or the loaded settings changed them. Work that waits,
 * such as settings access and dialogs, is spawned into tasks_.
 */
#include "features/explorer/explorer_layout.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/sftp_prellix_app.h"
#include "features/common/widgets/about_dialog.h"
#include "features/common/widgets/backup_restore_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/widgets/tab_bar_widget.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/transfer_manager_widget.h"
#include "ssh/ssh_client_service.h"

namespace prellix {

namespace {
// Shared by the save and the load; if the two used different keys, the flag would come back as not
// collapsed.
constexpr const char* kSidebarCollapsedKey = "sidebar_collapsed";
}  // namespace

ExplorerLayout::ExplorerLayout(AppServices& services)
    : services_(services), toolbar_(services), sidebar_(services) {
  set_name("explorer-layout");
  get_style_context()->add_class("explorer-root");

  tabBarSlot_.set_name("tab-bar-slot");
  tabBarSlot_.get_style_context()->add_class("slot-tab-bar");
  localPanel_.set_name("local-panel-slot");
  localPanel_.get_style_context()->add_class("slot-panel");
  remotePanel_.set_name("remote-panel-slot");
  remotePanel_.get_style_context()->add_class("slot-panel");
  panels_.set_name("active-panel");
  // render picks the visible page by these two names, so they must match the strings there.
  panels_.add(localPanel_, "local");
  panels_.add(remotePanel_, "remote");
  panels_.set_vexpand(true);
  panels_.set_hexpand(true);
  main_.set_name("main-area");
  main_.get_style_context()->add_class("explorer-main");
  main_.pack_start(tabBarSlot_, false, false);
  main_.pack_start(panels_, true, true);

  handle_.signalDragged().connect([this](double step) { dragSidebar(step); });
  middle_.pack_start(sidebar_, false, false);
  middle_.pack_start(handle_, false, false);
  middle_.pack_start(main_, true, true);
  middle_.set_vexpand(true);

  transferSlot_.set_name("transfer-slot");
  transferSlot_.get_style_context()->add_class("slot-transfers");

  // Notices float over the middle band only, so that they never cover the
  // transfer panel's rows and their percentages.
  noticeArea_.set_name("notice-area");
  noticeArea_.add(middle_);
  notices_.addTo(noticeArea_);
  column_.pack_start(toolbar_, false, false);
  column_.pack_start(noticeArea_, true, true);
  column_.pack_start(transferSlot_, false, false);
  add(column_);
  add_overlay(processing_);
  column_.show_all();
  // Made after column_.show_all(), which therefore doesn't reach into the tab bar or the transfer
  // panel; both must exist before the size handler below, which dereferences them.
  tabBar_ = std::make_unique<ExplorerTabBar>(services_.explorerBloc);
  tabBarSlot_.pack_start(*tabBar_, true, true);
  transferPanel_ = std::make_unique<TransferManagerWidget>(services_.transferBloc);
  transferSlot_.pack_start(*transferPanel_, true, true);

  toolbar_.signalToggleSidebar().connect([this] { toggleSidebar(); });
  toolbar_.signalBackup().connect([this] { openBackupDialog(false); });
  toolbar_.signalRestore().connect([this] { openBackupDialog(true); });
  toolbar_.signalAbout().connect([this] { openAboutDialog(); });
  // Comes after show_all, which would otherwise show the sidebar and handle regardless of the
  // collapsed flag.
  applySidebar();

  // Responsive rules follow the width of the whole window, which this layout fills.
  signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    toolbar_.setWindowWidth(allocation.get_width());
    tabBar_->setWindowWidth(allocation.get_width());
    transferPanel_->setWindowHeight(allocation.get_height());
  });
  signal_map().connect([this] { onFirstMap(); });

  // Taken over before the first render, so that an error already in the state doesn't float up as
  // if it were new.
  lastError_ = services_.explorerBloc.state().errorMessage();
  lastConnecting_ = services_.explorerBloc.state().connectingServerId();
  render(services_.explorerBloc.state());
  toolbar_.renderTransfers(services_.transferBloc.state());
  explorerSubscription_ =
      services_.explorerBloc.listen([this](const ExplorerState& state) { render(state); });
  transferSubscription_ =
      services_.transferBloc.listen([this](const TransferState& state) { toolbar_.renderTransfers(state); });
  // A warning about a server's connections, such as a lane that met another host key.
  sshNoticeSubscription_ = services_.ssh.signalNotice().connect(
      [this](const std::string& text) { notices_.show(text, NoticeTone::warning, kSecretsNoticeMs); });
}

// The listeners capture this and hang on objects outside the layout. The body runs before the
// members are destroyed, so no callback can reach a widget that is already gone.
ExplorerLayout::~ExplorerLayout() {
  explorerSubscription_.disconnect();
  transferSubscription_.disconnect();
  sshNoticeSubscription_.disconnect();
  keyBlock_.disconnect();
}

// Map can fire again after each hide, hence the flag: a second key handler is never added, and a
// later map doesn't load the settings again. The toplevel is looked up here because the layout
// isn't yet inside a window while it is constructed.
void ExplorerLayout::onFirstMap() {
  if (mappedOnce_) return;
  mappedOnce_ = true;
  // While the overlay is up, keys do nothing either.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    // Connected with false to run before the window's own key handling; returning true then
    // swallows the key, and false lets it through.
    keyBlock_ = window->signal_key_press_event().connect(
        [this](GdkEventKey*) { return services_.explorerBloc.state().isProcessing(); }, false);
  }
  auto load = storage_.loadSettings();
  tasks_.spawn(std::move(load), [this](nlohmann::ordered_json settings) { applySavedSidebar(settings); });
}

void ExplorerLayout::render(const ExplorerState& state) {
  toolbar_.render(state);
  sidebar_.render(state);
  // There is one page for remote tabs: an active id other than kLocalId shows it.
  panels_.set_visible_child(state.activeTabId() == std::string(kLocalId) ? "local" : "remote");

  // Redraws the overlay when the flag or the text changed. drawnProcessing_ starts empty, which
  // equals neither true nor false, so the first state is drawn in any case.
  if (drawnProcessing_ != state.isProcessing() || drawnProcessingMessage_ != state.processingMessage()) {
    drawnProcessing_ = state.isProcessing();
    drawnProcessingMessage_ = state.processingMessage();
    processing_.render(state.isProcessing(), state.processingMessage());
  }

  // Each new error text floats up once; the toolbar chip keeps it while set.
  if (state.errorMessage() && state.errorMessage() != lastError_)
    notices_.show(*state.errorMessage(), NoticeTone::error);
  // Stored even when empty, so that the same text counts as new after it was cleared: the sequence
  // "A", "A", none, "A" gives two notices.
  lastError_ = state.errorMessage();

  // A connect has ended, and with it the save of the server: say once when
  // its secrets could not be stored.
  if (lastConnecting_ && !state.connectingServerId() && storage_.takeSecretsUnavailableNotice())
    notices_.show(kSecretsUnavailableMessage, NoticeTone::warning, kSecretsNoticeMs);
  // The check above needs the previous id to see the step from connecting to not connecting. Its
  // order matters too: the notice is taken from the store last, so a state in which no connect has
  // ended doesn't use it up.
  lastConnecting_ = state.connectingServerId();
}

// Does nothing while the layout isn't inside a Gtk::Window, since the dialog needs a parent;
// get_toplevel can return a widget that isn't a window, hence the cast.
void ExplorerLayout::openBackupDialog(bool isRestore) {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  tasks_.spawn(BackupRestoreDialog::show(window, &services_.explorerBloc, &notices_, isRestore));
}

void ExplorerLayout::openAboutDialog() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  tasks_.spawn(SftpAboutDialog::show(window, &notices_));
}

// Call this after each change to sidebarWidth_ or sidebarCollapsed_. Collapsing hides the handle
// as well and leaves the width alone, so expanding brings back the same width.
void ExplorerLayout::applySidebar() {
  sidebar_.setWidth(int(sidebarWidth_));
  sidebar_.set_visible(!sidebarCollapsed_);
  handle_.set_visible(!sidebarCollapsed_);
  toolbar_.setSidebarCollapsed(sidebarCollapsed_);
}

void ExplorerLayout::dragSidebar(double step) {
  // The width stays a double so that small steps add up: from 220, three steps of 0.4 give 221.2,
  // drawn as 221. What goes past a limit is dropped: 390 plus 25 gives 400, and a following step
  // of -10 gives 390.
  sidebarWidth_ = std::clamp(sidebarWidth_ + step, kMinSidebarWidth, kMaxSidebarWidth);
  applySidebar();
}

// The widgets change at once; the save follows as a task and the display doesn't wait for it.
void ExplorerLayout::toggleSidebar() {
  sidebarCollapsed_ = !sidebarCollapsed_;
  applySidebar();
  tasks_.spawn(saveSidebarFlag(storage_, sidebarCollapsed_));
}

// Static, with the store and flag taken by value: coroutine parameters live in its frame, so it
// touches no layout member after it suspends.
Task<void> ExplorerLayout::saveSidebarFlag(StorageService storage, bool collapsed) {
  // One read-modify-write step in the store: every other key stays as stored.
  auto update = storage.updateSetting(kSidebarCollapsedKey, collapsed);
  co_await std::move(update);
}

// A missing key or a value that isn't a boolean means not collapsed. The type is checked first
// because get<bool> throws on another type.
void ExplorerLayout::applySavedSidebar(const nlohmann::ordered_json& settings) {
  bool collapsed = false;
  if (auto found = settings.find(kSidebarCollapsedKey); found != settings.end() && found->is_boolean())
    collapsed = found->get<bool>();
  sidebarCollapsed_ = collapsed;
  sidebarStateLoaded_ = true;
  applySidebar();
}

}  // namespace prellix
