/*
 * Builds the toolbar's widgets once, then keeps them in step with the explorer state, the transfer
 * state and the window width. render, renderTransfers and setWindowWidth compare what they get
 * with the values kept from the last call, and redraw just the parts that differ. Clicks don't
 * alter the chips or the theme icon directly: they add events to the explorer bloc or emit
 * signals, and the display follows when a new state is rendered. The Connect button opens a dialog
 * as a task and adds an event with its answer.
 */
#include "features/explorer/top_toolbar.h"

#include "app/sftp_prellix_app.h"
#include "features/common/widgets/logo_image.h"
#include "features/common/widgets/modal_dialog.h"
#include "features/connection/connection_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "models/display_text.h"

namespace prellix {

namespace {

void setIcon(Gtk::Image& image, const char* name, int size = 18) {
  // The pixel size set next overrides the size that ICON_SIZE_BUTTON stands for.
  image.set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  image.set_pixel_size(size);
}

void makeIconButton(Gtk::Button& button, const char* iconName, const char* tooltip, const char* name) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  setIcon(*image, iconName);
  button.set_image(*image);
  button.set_name(name);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_focus_on_click(false);
  button.set_valign(Gtk::ALIGN_CENTER);
  button.get_style_context()->add_class("toolbar-icon-button");
  setTooltipAndName(button, tooltip);
}

// The small × of a chip.
void makeChipClose(Gtk::Button& button, const std::string& tooltip, const char* name) {
  auto* icon = Gtk::make_managed<Gtk::Image>();
  setIcon(*icon, "window-close-symbolic", 12);
  button.set_image(*icon);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_focus_on_click(false);
  button.set_valign(Gtk::ALIGN_CENTER);
  button.get_style_context()->add_class("chip-close");
  button.set_name(name);
  setTooltipAndName(button, tooltip);
}

// The icon stands for the mode in force, not for the one that a click leads to.
const char* themeIconName(AppThemeMode mode) {
  switch (mode) {
    case AppThemeMode::light:
      return "weather-clear-symbolic";
    case AppThemeMode::dark:
      return "weather-clear-night-symbolic";
    case AppThemeMode::system:
      // Sun and moon in one: the brightness follows the desktop. (The
      // icon theme draws "display-brightness" as the same sun as light.)
      return "night-light-symbolic";
  }
  // Reached only by a value outside the enumerators. Without a default case, the compiler can warn
  // when a new mode is not handled above.
  return "night-light-symbolic";
}

}  // namespace

AppThemeMode nextThemeMode(AppThemeMode mode) {
  switch (mode) {
    case AppThemeMode::light:
      return AppThemeMode::dark;
    case AppThemeMode::dark:
      return AppThemeMode::system;
    case AppThemeMode::system:
      return AppThemeMode::light;
  }
  return AppThemeMode::light;
}

// One connected server: a dot in success green, its display name and a close
// icon that disconnects it. The rest of the chip does nothing on click.
class TopToolbar::ServerChip : public Gtk::Box {
 public:
  // The bloc is captured by reference in the close handler, so it must outlive the chip. The
  // server is only read here; its id is copied because the handler needs it later.
  ServerChip(const ServerConnection& server, ExplorerBloc& bloc)
      : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 7), serverId_(server.id) {
    set_name("server-chip");
    get_style_context()->add_class("server-chip");
    set_valign(Gtk::ALIGN_CENTER);
    dot_.get_style_context()->add_class("chip-dot");
    dot_.set_valign(Gtk::ALIGN_CENTER);
    dot_.set_size_request(7, 7);
    label_.set_text(server.displayName);
    label_.get_style_context()->add_class("chip-label");
    label_.set_ellipsize(Pango::ELLIPSIZE_END);
    label_.set_max_width_chars(28);
    makeChipClose(close_, "Disconnect " + server.displayName, "server-chip-close");
    // Only the event is added here. The chip itself goes when renderChips gets a connection list
    // without this server.
    close_.signal_clicked().connect([this, &bloc] { bloc.add(DisconnectServerEvent{serverId_}); });
    pack_start(dot_, false, false);
    pack_start(label_, false, false);
    pack_start(close_, false, false);
    show_all();
  }

 private:
  std::string serverId_;
  Gtk::Box dot_;
  Gtk::Label label_;
  Gtk::Button close_;
};

TopToolbar::TopToolbar(AppServices& services)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), services_(services) {
  set_name("top-toolbar");
  get_style_context()->add_class("top-toolbar");
  set_size_request(-1, kHeight);

  sidebarToggle_.set_name("sidebar-toggle");
  sidebarToggle_.set_relief(Gtk::RELIEF_NONE);
  sidebarToggle_.set_focus_on_click(false);
  sidebarToggle_.set_valign(Gtk::ALIGN_CENTER);
  sidebarToggle_.get_style_context()->add_class("toolbar-icon-button");
  sidebarToggle_.set_image(sidebarIcon_);
  sidebarToggle_.signal_clicked().connect([this] { toggleSidebar_.emit(); });
  // Gives the toggle its first icon and tooltip, which the lines above leave unset.
  setSidebarCollapsed(false);

  auto* logo = Gtk::make_managed<LogoImage>(22);
  logo->set_valign(Gtk::ALIGN_CENTER);
  logo->set_margin_start(4);
  title_.set_name("app-title");
  title_.get_style_context()->add_class("app-title");
  // Keeps the show_all at the end of the constructor from showing the title. It stays hidden until
  // setWindowWidth reports at least kTitleMinWidth.
  title_.set_no_show_all(true);
  // In a narrow window the title gives way before anything else does.
  title_.set_ellipsize(Pango::ELLIPSIZE_END);

  chipScroller_.set_name("server-chips");
  chipScroller_.get_style_context()->add_class("chip-strip");
  // EXTERNAL draws no scrollbar yet lets the chips be wider than the strip; NEVER makes the strip
  // as tall as its chips.
  chipScroller_.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
  chipScroller_.set_shadow_type(Gtk::SHADOW_NONE);
  chipScroller_.set_propagate_natural_width(true);
  chipScroller_.set_hexpand(true);
  chipScroller_.set_valign(Gtk::ALIGN_CENTER);
  chipStrip_.set_valign(Gtk::ALIGN_CENTER);
  chipStrip_.set_margin_start(8);
  chipScroller_.add(chipStrip_);
  // A mouse wheel scrolls the strip sideways.
  chipScroller_.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
  // The false after the handler connects it ahead of the scrolled window's own scroll handling,
  // which returning true then suppresses.
  chipScroller_.signal_scroll_event().connect(
      [this](GdkEventScroll* event) {
        auto adjustment = chipScroller_.get_hadjustment();
        double delta = 0;
        if (event->direction == GDK_SCROLL_UP) delta = -40;
        if (event->direction == GDK_SCROLL_DOWN) delta = 40;
        // A smooth scroll of 0.5 moves the strip 20 pixels and a full wheel step 40. Left and
        // right steps match no case, so delta stays 0 and the default handling gets the event.
        if (event->direction == GDK_SCROLL_SMOOTH) delta = (event->delta_y + event->delta_x) * 40;
        if (delta == 0) return false;
        // The adjustment clamps the value to its range, so scrolling past either end needs no
        // check here.
        adjustment->set_value(adjustment->get_value() + delta);
        return true;
      },
      false);

  errorChip_.set_name("error-chip");
  errorChip_.get_style_context()->add_class("error-chip");
  errorChip_.set_valign(Gtk::ALIGN_CENTER);
  auto* errorIcon = Gtk::make_managed<Gtk::Image>();
  setIcon(*errorIcon, "dialog-error-symbolic", 14);
  errorLabel_.set_name("error-chip-text");
  errorLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
  errorLabel_.set_xalign(0);
  makeChipClose(errorDismiss_, "Dismiss", "error-chip-dismiss");
  // The chip is not hidden here; that happens in renderErrorChip once a state arrives whose error
  // message differs from the one kept.
  errorDismiss_.signal_clicked().connect([this] { services_.explorerBloc.add(ClearErrorEvent{}); });
  errorChip_.pack_start(*errorIcon, false, false);
  errorChip_.pack_start(errorLabel_, true, true);
  errorChip_.pack_start(errorDismiss_, false, false);
  // The order matters: show_all makes the children visible, set_no_show_all then shields the chip
  // from the toolbar's own show_all, and hide leaves it hidden until renderErrorChip shows it as a
  // whole.
  errorChip_.show_all();
  errorChip_.set_no_show_all(true);
  errorChip_.hide();

  transferChip_.set_name("transfer-chip");
  transferChip_.get_style_context()->add_class("transfer-chip");
  transferChip_.set_valign(Gtk::ALIGN_CENTER);
  transferSpinner_.set_size_request(12, 12);
  transferLabel_.set_name("transfer-chip-text");
  transferChip_.pack_start(transferSpinner_, false, false);
  transferChip_.pack_start(transferLabel_, false, false);
  transferChip_.show_all();
  transferChip_.set_no_show_all(true);
  // The count text has its own width limit, so renderTransferChip sets its visibility apart from
  // the chip's.
  transferLabel_.set_no_show_all(true);
  transferChip_.hide();

  themeButton_.set_name("theme-button");
  themeButton_.set_relief(Gtk::RELIEF_NONE);
  themeButton_.set_focus_on_click(false);
  themeButton_.set_valign(Gtk::ALIGN_CENTER);
  themeButton_.get_style_context()->add_class("toolbar-icon-button");
  themeButton_.set_image(themeIcon_);
  themeButton_.signal_clicked().connect([this] {
    // The mode is read at the time of the click, so each click steps on from the bloc's current
    // mode: with dark in force, the event carries system.
    const AppThemeMode current = services_.explorerBloc.state().themeMode();
    services_.explorerBloc.add(ChangeThemeModeEvent{nextThemeMode(current)});
  });

  makeIconButton(backupButton_, "document-save-symbolic", "Backup Config", "backup-button");
  makeIconButton(restoreButton_, "document-revert-symbolic", "Restore Config", "restore-button");
  makeIconButton(aboutButton_, "help-about-symbolic", "About", "about-button");
  backupButton_.signal_clicked().connect([this] { backup_.emit(); });
  restoreButton_.signal_clicked().connect([this] { restore_.emit(); });
  aboutButton_.signal_clicked().connect([this] { about_.emit(); });

  connectButton_.set_name("connect-button");
  connectButton_.get_style_context()->add_class("accent-button");
  connectButton_.set_valign(Gtk::ALIGN_CENTER);
  connectButton_.set_margin_start(4);
  auto* connectInner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* plus = Gtk::make_managed<Gtk::Image>();
  setIcon(*plus, "list-add-symbolic", 16);
  connectInner->pack_start(*plus, false, false);
  connectInner->pack_start(*Gtk::make_managed<Gtk::Label>("Connect"), false, false);
  connectButton_.add(*connectInner);
  setAccessibleName(connectButton_, "Connect");
  connectButton_.signal_clicked().connect([this] { openConnectionDialog(); });

  pack_start(sidebarToggle_, false, false);
  pack_start(*logo, false, false);
  pack_start(title_, false, false);
  pack_start(chipScroller_, true, true);
  pack_start(errorChip_, false, false);
  pack_start(transferChip_, false, false);
  // The four icon buttons sit close together, as one group.
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
  actions->pack_start(themeButton_, false, false);
  actions->pack_start(backupButton_, false, false);
  actions->pack_start(restoreButton_, false, false);
  actions->pack_start(aboutButton_, false, false);
  pack_start(*actions, false, false);
  pack_start(connectButton_, false, false);
  show_all();
  // Fills themeMode_ as well as the button, so a first render with the same mode changes nothing.
  renderThemeButton(services_.explorerBloc.state().themeMode());
}

// Defined here, where ServerChip is a complete type, because destroying the unique_ptrs in chips_
// needs it.
TopToolbar::~TopToolbar() = default;

// The tooltip names what a click will do, while the argument gives the present state. The caller
// has to call this after each change, since a click on the toggle only emits a signal.
void TopToolbar::setSidebarCollapsed(bool collapsed) {
  setIcon(sidebarIcon_, collapsed ? "open-menu-symbolic" : "sidebar-show-symbolic");
  setTooltipAndName(sidebarToggle_, collapsed ? "Show Sidebar" : "Hide Sidebar");
}

// The width starts at 0, so the title, the error chip and the transfer count stay hidden until the
// first call. At 550 the title and the count may show but the error chip may not; at exactly 600
// it is still hidden, at 601 it can appear.
void TopToolbar::setWindowWidth(int width) {
  if (width == windowWidth_) return;
  windowWidth_ = width;
  title_.set_visible(width >= kTitleMinWidth);
  renderErrorChip();
  renderTransferChip();
}

void TopToolbar::render(const ExplorerState& state) {
  renderChips(state.connections());
  // A state that repeats the same message leaves the chip as it is; a message that was cleared
  // compares as different and hides it.
  if (state.errorMessage() != errorMessage_) {
    errorMessage_ = state.errorMessage();
    renderErrorChip();
  }
  if (state.themeMode() != themeMode_) renderThemeButton(state.themeMode());
}

void TopToolbar::renderTransfers(const TransferState& state) {
  const int running = state.runningCount();
  // Only the number of running transfers is shown, so changes of state that leave it the same cost
  // nothing.
  if (running == runningTransfers_) return;
  runningTransfers_ = running;
  renderTransferChip();
}

// Rebuilds all chips when the list of id and name pairs differs, which includes a change of order.
// Other changes to a connection don't reach the chips, as neither the label nor the close handler
// uses them.
void TopToolbar::renderChips(const ExplorerState::ConnectionList& connections) {
  std::vector<std::pair<std::string, std::string>> keys;
  keys.reserve(connections.size());
  for (const auto& server : connections) keys.emplace_back(server.id, server.displayName);
  if (keys == chipKeys_) return;
  chipKeys_ = std::move(keys);
  // Destroying a chip also removes it from the strip, so the new ones are packed into an empty
  // box, in the order of the connections.
  chips_.clear();
  for (const auto& server : connections) {
    chips_.push_back(std::make_unique<ServerChip>(server, services_.explorerBloc));
    chipStrip_.pack_start(*chips_.back(), false, false);
  }
}

// Called when either the message or the window width changes, since both decide whether the chip
// shows. Without a message the old text stays in the label, out of sight, and is replaced before
// the chip shows again.
void TopToolbar::renderErrorChip() {
  const bool show = errorMessage_.has_value() && windowWidth_ > kErrorChipAbove;
  if (errorMessage_) {
    // Error texts quote file names, which are bytes.
    const std::string shown = displayText(*errorMessage_);
    errorLabel_.set_text(shown);
    errorChip_.set_tooltip_text(shown);
  }
  errorChip_.set_visible(show);
}

void TopToolbar::renderTransferChip() {
  const bool show = runningTransfers_ >= 1;
  transferChip_.set_visible(show);
  if (show) {
    // The spinner runs only while its chip is visible, so a hidden one is not animated.
    transferSpinner_.start();
  } else {
    transferSpinner_.stop();
  }
  transferLabel_.set_text(std::to_string(runningTransfers_) + " Active");
  // With 3 transfers running in a window 500 wide, the chip shows just the spinner and "3 Active"
  // is left to the tooltip; from 501 on the label shows too.
  transferLabel_.set_visible(show && windowWidth_ > kTransferCountAbove);
  transferChip_.set_tooltip_text(std::to_string(runningTransfers_) + " Active");
}

// Recording the mode here is what lets render skip the button while the mode stays the same.
void TopToolbar::renderThemeButton(AppThemeMode mode) {
  themeMode_ = mode;
  setIcon(themeIcon_, themeIconName(mode));
  setTooltipAndName(themeButton_, std::string("Theme: ") + themeModeName(mode));
}

void TopToolbar::openConnectionDialog() {
  // For a toolbar that is not inside a window, get_toplevel gives a widget that is no Gtk::Window,
  // so the cast yields null and no dialog opens.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  auto dialog = ConnectionDialog::show(window, &services_.ssh);
  // The handler runs when the dialog's task has finished, not during the click. An empty result
  // adds no event.
  tasks_.spawn(std::move(dialog), [this](std::optional<ServerConnection> connection) {
    if (connection) services_.explorerBloc.add(ConnectServerEvent{*connection, std::nullopt});
  });
}

}  // namespace prellix
