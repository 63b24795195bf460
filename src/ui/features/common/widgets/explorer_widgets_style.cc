/*
 * Builds the style sheet text for the directory tree, the tab bar and the transfer panel, and
 * leaves installing it to the caller. The rules are one fixed string that names its colours as @p_
 * variables. explorerWidgetsCss() puts the definitions of two of them, p_lockedTab and
 * p_waitingCount, in front of that string. The others, such as p_accent or p_textDim, are not
 * defined here, so another sheet in effect must supply them, or the declarations that use them
 * cannot resolve.
 */
#include "features/common/widgets/explorer_widgets_style.h"

#include "theme/app_colors.h"

namespace prellix {

namespace {

// Everything up to the closing delimiter is CSS, so notes inside need the CSS comment form. Tab
// chips and transfer rows react to a class named hovered, not to :hover, so widget code has to add
// and remove it, as it does active and expanded. Order matters: .tab-chip.hovered and
// .tab-chip.active are equally specific, and the later one wins, so a hovered active tab keeps the
// card colour. Inactive chips carry transparent borders of the same widths as active ones, so
// activating a tab changes colours without moving its content.
constexpr const char* kRules = R"CSS(
/* Directory tree */
treeview.directory-tree-view, treeview.directory-tree-view:selected {
  background-color: @p_sidebar; color: @p_textDim; font-size: 13px;
}
treeview.directory-tree-view:hover { color: @p_textDim; }
.tree-empty image { color: @p_textMuted; }
.tree-empty label { color: @p_textMuted; font-size: 13px; }
.prellix-menu .tree-reconnect, .prellix-menu .tree-reconnect label, .prellix-menu .tree-reconnect image { color: @p_success; }
.prellix-menu .tree-reconnect:disabled, .prellix-menu .tree-reconnect:disabled label,
.prellix-menu .tree-reconnect:disabled image { color: @p_textMuted; }
.prellix-menu .tree-disconnect, .prellix-menu .tree-disconnect label, .prellix-menu .tree-disconnect image { color: @p_warning; }

/* Tab bar */
.tab-bar { background-color: @p_toolbar; }
.tab-scroller, .tab-scroller > viewport { background: transparent; border: none; }
.tab-chip {
  background-color: transparent; border-top: 2px solid transparent;
  border-left: 1px solid transparent; border-right: 1px solid transparent;
  transition: background-color 120ms ease-out;
}
.tab-chip.hovered { background-color: @p_hover; }
.tab-chip.active { background-color: @p_card; border-left-color: @p_divider; border-right-color: @p_divider; }
.tab-chip.active.accent-local { border-top-color: @p_success; }
.tab-chip.active.accent-sftp { border-top-color: @p_accent; }
.tab-chip.active.accent-locked { border-top-color: @p_lockedTab; }
button.tab-select {
  background: transparent; border: none; box-shadow: none; border-radius: 0;
  padding: 0 4px 0 12px; min-height: 36px;
}
.tab-label { color: alpha(@p_textMain, 0.6); font-size: 12.5px; font-weight: normal; }
.tab-chip.active .tab-label { color: @p_textMain; font-weight: 600; }
.tab-lock { color: @p_lockedTab; }
button.tab-close {
  min-width: 18px; min-height: 18px; padding: 0; margin-right: 6px; border-radius: 9px;
  background: transparent; border: none; box-shadow: none; color: alpha(@p_textMain, 0.35);
}
.tab-chip.hovered button.tab-close, .tab-chip.active button.tab-close { color: alpha(@p_textMain, 0.75); }
button.tab-close:hover { background-color: alpha(@p_error, 0.18); color: @p_textMain; }
button.new-tab-button {
  min-width: 28px; min-height: 28px; padding: 0; margin: 0 6px; border-radius: 6px;
  background: transparent; border: none; box-shadow: none; color: @p_textDim;
}
button.new-tab-button:hover { background-color: @p_hover; color: @p_textMain; }

/* Transfer panel: its own top line replaces the slot's */
.slot-transfers { border-top: none; }
.transfer-manager { background-color: @p_background; }
.transfers-top-line { background-color: alpha(@p_onColor, 0.1); min-height: 1px; }
.transfer-chevron { color: @p_textDim; -gtk-icon-transform: rotate(-90deg); transition: -gtk-icon-transform 200ms ease-in-out; }
.transfer-manager.expanded .transfer-chevron { -gtk-icon-transform: rotate(0deg); }
.transfer-icon { color: @p_accent; }
.transfers-title { color: @p_textDim; font-size: 12px; font-weight: 600; }
button.transfer-header-button {
  background: transparent; border: none; box-shadow: none; padding: 2px 8px; min-height: 24px;
  border-radius: 6px; color: @p_textDim; font-size: 11px;
}
button.transfer-header-button label, button.transfer-header-button image { color: @p_textDim; }
button.transfer-header-button:hover { background-color: @p_hover; }
button.clear-done label { color: @p_accent; font-weight: 600; }
.transfers-empty { color: @p_textMuted; font-size: 13px; }
.status-chip {
  font-size: 10px; font-weight: 600; border-radius: 10px; padding: 1px 8px;
  border-width: 0.5px; border-style: solid;
}
.status-chip.tone-waiting, .status-chip.tone-paused { color: @p_warning; background-color: alpha(@p_warning, 0.149); border-color: alpha(@p_warning, 0.302); }
.status-chip.tone-running { color: @p_info; background-color: alpha(@p_info, 0.149); border-color: alpha(@p_info, 0.302); }
.status-chip.tone-success { color: @p_success; background-color: alpha(@p_success, 0.149); border-color: alpha(@p_success, 0.302); }
.status-chip.tone-failed { color: @p_error; background-color: alpha(@p_error, 0.149); border-color: alpha(@p_error, 0.302); }
.status-chip.tone-waiting-count { color: @p_waitingCount; background-color: alpha(@p_waitingCount, 0.149); border-color: alpha(@p_waitingCount, 0.302); }
.transfer-row { background-color: transparent; transition: background-color 80ms ease-out; }
.transfer-row.hovered { background-color: alpha(@p_onColor, 0.031); }
.transfer-name { color: @p_textMain; font-size: 12.5px; font-weight: 500; }
.transfer-path, .transfer-waiting, .transfer-speed { color: @p_textDim; font-size: 10px; }
.transfer-error { color: @p_error; font-size: 11px; }
.transfer-percent { font-size: 10px; font-weight: 600; }
progressbar.transfer-bar trough { min-height: 3px; border-radius: 2px; background-color: alpha(@p_onColor, 0.12); border: none; }
progressbar.transfer-bar progress { min-height: 3px; border-radius: 2px; border: none; }
.status-waiting .status-icon, .status-paused .status-icon, .status-waiting .transfer-percent { color: @p_warning; }
.status-running .status-icon, .status-running .transfer-percent { color: @p_info; }
.status-running progressbar.transfer-bar progress { background-color: @p_info; }
.status-success .status-icon, .status-success .transfer-percent { color: @p_success; }
.status-success progressbar.transfer-bar progress { background-color: @p_success; }
.status-failed .status-icon { color: @p_error; }
button.transfer-action {
  min-width: 26px; min-height: 26px; padding: 0; border-radius: 6px;
  background: transparent; border: none; box-shadow: none;
}
button.transfer-action:hover { background-color: @p_hover; }
button.transfer-retry image { color: @p_warning; }
button.transfer-cancel image { color: @p_textDim; }
)CSS";

}  // namespace

// Each call builds a new string from the current AppColors values and returns it by value; nothing
// is cached. A rule that needs a further colour from AppColors takes another definition here,
// under the same p_ prefix that the rules use.
std::string explorerWidgetsCss() {
  // Each definition is a complete statement, "@define-color", the name, the colour and a closing
  // semicolon. Without the semicolon the next definition would run into this one. The name must
  // match its use in the rules exactly, letter case included: p_lockedTab colours the lock icon
  // and the top border of an active locked tab.
  std::string sheet = "@define-color p_lockedTab " + AppColors::lockedTab.css() + ";\n";
  // Used by the tone-waiting-count chip for its text, and in fainter form for its background and
  // border, so one value here changes all three.
  sheet += "@define-color p_waitingCount " + AppColors::waitingCount.css() + ";\n";
  // The definitions come first and the fixed rules follow unchanged.
  return sheet + kRules;
}

}  // namespace prellix
