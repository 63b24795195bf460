/*
 * Builds the application's GTK style sheet for one brightness and installs it on the default
 * screen. css() turns the palette into named colours with the prefix p_ and appends the rule texts
 * that refer to them, so switching theme changes the definitions and leaves the rules alone.
 * apply() hands that text to loadScreenStyleSheet(), which registers a provider on the first call
 * and replaces its content on later ones. Two function-local statics carry the state between
 * calls: the provider, and the brightness last applied, which apply() uses to skip repeated work
 * and current() reports.
 */
#include "features/common/widgets/window_style.h"

#include <glib.h>

#include <optional>

#include "features/common/widgets/explorer_widgets_style.h"
#include "features/explorer/widgets/preview_style.h"

namespace prellix {

namespace {

// Rules of the window's own widgets. Colours are the palette's names, defined
// in front of the rules by css(); alpha() derives tints from them.
constexpr const char* kRules = R"CSS(
.explorer-root { background-color: @p_background; }
.explorer-main { background-color: @p_background; }

/* Toolbar */
.top-toolbar {
  background-color: @p_toolbar;
  border-bottom: 1px solid @p_divider;
  padding: 0 12px;
}
.top-toolbar .app-title { color: @p_textMain; font-weight: bold; font-size: 15px; }
button.toolbar-icon-button {
  min-width: 32px; min-height: 32px; padding: 0; border-radius: 8px;
  color: @p_textDim; background: transparent; border: none; box-shadow: none;
  transition: background-color 100ms ease-out;
}
button.toolbar-icon-button:hover { background-color: @p_hover; color: @p_textMain; }
button.toolbar-icon-button:active { background-color: alpha(@p_accent, 0.16); }
.chip-strip, .chip-strip > viewport { background: transparent; border: none; }
.server-chip {
  background-color: alpha(@p_accent, 0.14);
  border: 1px solid alpha(@p_accent, 0.35);
  border-radius: 14px; padding: 0 4px 0 10px; min-height: 26px;
}
.server-chip .chip-label { color: @p_textMain; font-size: 12px; font-weight: 500; }
.server-chip .chip-dot { background-color: @p_success; border-radius: 4px; min-width: 7px; min-height: 7px; }
button.chip-close {
  min-width: 20px; min-height: 20px; padding: 0; border-radius: 10px;
  color: @p_textDim; background: transparent; border: none; box-shadow: none;
}
button.chip-close:hover { background-color: alpha(@p_accent, 0.25); color: @p_textMain; }
.error-chip {
  background-color: alpha(@p_error, 0.12);
  border: 1px solid alpha(@p_error, 0.35);
  border-radius: 14px; padding: 0 10px; min-height: 26px; color: @p_error;
}
.error-chip label { color: @p_error; font-size: 12px; }
.transfer-chip {
  background-color: alpha(@p_info, 0.12);
  border: 1px solid alpha(@p_info, 0.35);
  border-radius: 14px; padding: 0 10px; min-height: 26px;
}
.transfer-chip label { color: @p_info; font-size: 12px; font-weight: 600; }
.transfer-chip spinner { color: @p_info; }
button.accent-button, button.accent-button:backdrop {
  background-image: none; background-color: @p_accent; color: @p_onColor;
  border: none; box-shadow: none; border-radius: 8px; padding: 6px 14px; font-weight: 600;
  text-shadow: none; -gtk-icon-shadow: none;
}
button.accent-button label, button.accent-button image { color: @p_onColor; }
button.accent-button:hover { background-color: mix(@p_accent, @p_onColor, 0.12); }
button.accent-button:active { background-color: mix(@p_accent, @p_barrier, 0.25); }
button.accent-button:disabled { background-color: alpha(@p_accent, 0.45); }
button.accent-button:disabled label, button.accent-button:disabled image { color: alpha(@p_onColor, 0.75); }
button.accent-button spinner { color: @p_onColor; }

/* Sidebar */
.sidebar { background-color: @p_sidebar; border-right: 1px solid @p_divider; }
.sidebar-caption {
  color: @p_textMuted; font-size: 10px; font-weight: bold; letter-spacing: 1.2px;
}
button.bookmark-header {
  background: transparent; border: none; box-shadow: none; border-radius: 6px;
  padding: 8px 12px; margin: 6px 6px 2px 6px;
  transition: background-color 100ms ease-out;
}
button.bookmark-header:hover { background-color: @p_hover; }
button.bookmark-header image { color: @p_textMuted; }
button.bookmark-header:hover image { color: @p_accent; }
.servers-caption { border-bottom: 1px solid @p_divider; padding: 10px 16px 8px 18px; }
.saved-caption { padding: 10px 16px 4px 18px; }
button.saved-row {
  background: transparent; border: none; box-shadow: none; border-radius: 6px;
  padding: 0 12px; margin: 0 6px; min-height: 30px;
  transition: background-color 100ms ease-out;
}
button.saved-row.hovered { background-color: @p_hover; }
button.saved-row image { color: @p_textMuted; }
button.saved-row.hovered image { color: @p_accent; }
button.saved-row spinner { color: @p_accent; }
button.saved-row label { color: @p_textDim; font-size: 13px; font-weight: normal; }
button.saved-row.hovered label { color: @p_textMain; font-weight: 500; }
.sidebar-handle { background-color: @p_handleDivider; min-width: 4px; }
.tree-slot { background-color: @p_sidebar; }

/* Placeholders for the areas other screens fill */
.slot-tab-bar { background-color: @p_toolbar; border-bottom: 1px solid @p_divider; min-height: 40px; }
.slot-panel { background-color: @p_background; }
.slot-transfers { background-color: @p_background; border-top: 1px solid @p_divider; }
.slot-hint { color: @p_textMuted; font-size: 13px; }

/* Context menus and pop-ups */
menu.prellix-menu, .prellix-menu menu {
  background-color: @p_dialogBackground; border-radius: 8px; padding: 4px 0;
  border: 1px solid @p_divider;
}
.prellix-menu menuitem { color: @p_textDim; font-size: 13px; padding: 6px 12px; }
.prellix-menu menuitem:hover { background-color: @p_hover; }
.prellix-menu .danger, .prellix-menu .danger label, .prellix-menu .danger image { color: @p_error; }

/* Processing overlay */
.processing-barrier { background-color: @p_barrier; }
.processing-box {
  background-color: @p_dialogBackground; border-radius: 12px; padding: 28px 36px;
  box-shadow: 0 8px 24px alpha(@p_barrier, 0.6);
}
.processing-box spinner { color: @p_accent; }
.processing-box label { color: @p_textMain; font-size: 14pt; font-weight: 500; }

/* Floating notices */
.notice {
  border-radius: 8px; padding: 12px 18px;
  box-shadow: 0 4px 16px alpha(@p_barrier, 0.35);
}
.notice-standard { background-color: @p_themeSnackBackground; }
.notice-standard label { color: @p_themeSnackText; }
.notice-list { background-color: @p_snackbarBackground; }
.notice-list label { color: @p_onColor; }
.notice-error { background-color: @p_errorNotice; }
.notice-danger { background-color: @p_error; }
.notice-warning { background-color: @p_warning; }
.notice-success { background-color: @p_success; }
.notice-accent { background-color: @p_accent; }
.notice-error label, .notice-danger label, .notice-warning label, .notice-success label,
.notice-accent label { color: @p_onColor; }

/* Dialogs */
.prellix-dialog, .prellix-dialog > box, .prellix-dialog .dialog-body { background-color: @p_dialogBackground; }
.prellix-dialog { color: @p_textMain; }
.dialog-title { color: @p_textMain; font-size: 17px; font-weight: bold; }
.dialog-subtitle { color: @p_textMuted; font-size: 12px; }
.logo-tile { background-color: alpha(@p_accent, 0.157); border-radius: 8px; padding: 6px; }
.field-caption { color: @p_textDim; font-size: 12px; font-weight: 500; }
.field-input {
  background-color: @p_inputFill; border: 1px solid @p_divider; border-radius: 8px;
  padding: 0 4px 0 0; min-height: 38px;
  transition: border-color 120ms ease-out;
}
.field-input.focused { border-color: @p_accent; }
.field-input.error { border-color: @p_error; }
.field-entry, .field-entry:focus {
  background: transparent; border: none; box-shadow: none; color: @p_textMain;
  padding: 8px 12px; min-height: 20px; caret-color: @p_accent;
}
.field-entry selection { background-color: alpha(@p_accent, 0.35); color: @p_textMain; }
.field-error { color: @p_error; font-size: 11px; margin-left: 2px; }
.field-note { color: @p_textMuted; font-size: 11px; }
button.field-icon-button {
  min-width: 28px; min-height: 28px; padding: 0; border-radius: 6px;
  background: transparent; border: none; box-shadow: none; color: @p_textMuted;
}
button.field-icon-button:hover { background-color: @p_hover; color: @p_textMain; }
.auth-toggle { background-color: @p_headerBackground; border-radius: 10px; padding: 4px; border: 1px solid @p_divider; }
button.auth-tab {
  border-radius: 8px; padding: 7px 10px; border: none; box-shadow: none; background: transparent;
  color: @p_textMuted; transition: all 180ms ease-out;
}
button.auth-tab label, button.auth-tab image { color: @p_textMuted; transition: all 180ms ease-out; }
button.auth-tab:hover label, button.auth-tab:hover image { color: @p_textDim; }
button.auth-tab.selected, button.auth-tab.selected:hover, button.auth-tab.selected:checked { background-color: @p_accent; }
button.auth-tab.selected label, button.auth-tab.selected image { color: @p_onColor; font-weight: bold; }
.key-chooser {
  background-color: @p_inputFill; border: 1px dashed @p_divider; border-radius: 8px; padding-right: 4px;
  transition: border-color 150ms ease-out;
}
.key-chooser.chosen { border: 1px solid alpha(@p_success, 0.47); }
button.key-chooser-button {
  background: transparent; border: none; box-shadow: none; padding: 10px 12px; border-radius: 8px;
}
button.key-chooser-button:hover { background-color: @p_hover; }
button.key-chooser-button label, button.key-chooser-button image { color: @p_textMuted; }
.key-chooser.chosen button.key-chooser-button label { color: @p_textMain; }
.key-chooser.chosen button.key-chooser-button image { color: @p_success; }
.command-preview {
  background-color: @p_headerBackground; border: 1px solid @p_divider; border-radius: 8px;
  padding: 4px 4px 4px 12px;
}
.command-prompt { color: @p_accent; font-family: monospace; font-weight: bold; }
.command-text { color: @p_textDim; font-family: monospace; font-size: 12px; }
.status-banner { border-radius: 8px; padding: 10px 12px; border: 1px solid transparent; }
.banner-testing { background-color: alpha(@p_info, 0.098); border-color: alpha(@p_info, 0.314); }
.banner-testing label, .banner-testing image, .banner-testing spinner { color: @p_info; }
.banner-success { background-color: alpha(@p_success, 0.098); border-color: alpha(@p_success, 0.314); }
.banner-success label, .banner-success image { color: @p_success; }
.banner-failed { background-color: alpha(@p_error, 0.098); border-color: alpha(@p_error, 0.314); }
.banner-failed label, .banner-failed image { color: @p_error; }
.status-banner label { font-size: 12.5px; }
button.dialog-cancel {
  background: transparent; border: none; box-shadow: none; color: @p_textDim; padding: 6px 14px;
  border-radius: 8px;
}
button.dialog-cancel:hover { background-color: @p_hover; color: @p_textMain; }
button.success-button, button.success-button:backdrop {
  background-image: none; background-color: @p_success; color: @p_onColor; border: none; box-shadow: none;
  border-radius: 8px; padding: 6px 16px; font-weight: 600; text-shadow: none; -gtk-icon-shadow: none;
}
button.success-button label, button.success-button image { color: @p_onColor; }
button.success-button:hover { background-color: mix(@p_success, @p_onColor, 0.12); }

/* Backup, restore and about dialogs */
.round-icon-tile {
  background-color: alpha(@p_accent, 0.118); border-radius: 36px; min-width: 72px; min-height: 72px;
}
.round-icon-tile image { color: @p_accent; }
.round-logo-tile {
  background-color: alpha(@p_accent, 0.098); border-radius: 48px; min-width: 96px; min-height: 96px;
}
.backup-description { color: @p_textDim; font-size: 13px; }
button.outlined-button {
  background-image: none; background-color: transparent; color: @p_textMain; box-shadow: none;
  border: 1px solid @p_divider; border-radius: 8px; padding: 8px 14px; text-shadow: none;
}
button.outlined-button:hover { background-color: @p_hover; }
button.dialog-wide-button { padding: 8px 14px; }
.about-name { color: @p_textMain; font-size: 20px; font-weight: bold; }
.about-version { color: @p_textMuted; font-size: 12px; }
.about-text { color: @p_textMain; font-size: 13px; }
.about-translation { color: @p_textDim; font-size: 11.5px; font-style: italic; }
.donation-box {
  background-color: @p_hover; border: 1px solid @p_divider; border-radius: 10px; padding: 14px 12px 10px 12px;
}
.donation-text { color: @p_textMain; font-size: 12px; }
.donation-translation { color: @p_textDim; font-size: 11px; font-style: italic; }
button.donation-button {
  background: transparent; border: none; box-shadow: none; border-radius: 8px; padding: 6px 18px;
}
button.donation-button:hover { background-color: alpha(@p_accent, 0.12); }
button.donation-button .donation-icon { color: @p_accent; }
button.donation-button .donation-label { color: @p_textMain; font-weight: 600; font-size: 12px; }
.about-greeting { color: @p_accent; font-size: 13px; font-weight: 600; }
.about-blessing { color: @p_textDim; font-size: 12px; font-style: italic; }
button.about-close { padding: 8px 14px; }
.about-close-label { font-size: 14px; font-weight: bold; }
.about-close-translation { font-size: 10.5px; font-weight: normal; }

/* Bookmarks dialog */
list.bookmark-list { background-color: transparent; border: none; }
row.bookmark-row { background-color: transparent; padding: 8px 4px; }
row.bookmark-row:not(:last-child) { border-bottom: 1px solid @p_divider; }
row.bookmark-row:hover { background-color: @p_hover; }
row.bookmark-row:focus { outline-color: alpha(@p_accent, 0.6); }
row.bookmark-row .bookmark-host { color: @p_textMain; font-weight: bold; font-size: 13px; }
row.bookmark-row .bookmark-folder { color: @p_textMuted; font-size: 12px; }
.bookmark-title-icon { color: @p_accent; }
button.bookmark-delete {
  min-width: 28px; min-height: 28px; padding: 0; border-radius: 6px;
  background: transparent; border: none; box-shadow: none; color: @p_error;
}
button.bookmark-delete image { color: @p_error; }
button.bookmark-delete:hover { background-color: alpha(@p_error, 0.12); }
.empty-hint { color: @p_textMuted; font-size: 13px; }
button.dialog-action {
  background: transparent; border: none; box-shadow: none; color: @p_accent; font-weight: 600;
  padding: 6px 14px; border-radius: 8px;
}
button.dialog-action:hover { background-color: alpha(@p_accent, 0.1); }
)CSS";

// The provider slot for the window's sheet, null until apply() first gets as far as loading. It is
// returned by reference because loadScreenStyleSheet() fills it in; with a copy the slot would
// stay null, and each theme change would add another provider to the screen instead of reusing the
// first.
Glib::RefPtr<Gtk::CssProvider>& provider() {
  static Glib::RefPtr<Gtk::CssProvider> instance;
  return instance;
}

// top laid over below, as one opaque colour.
Color opaqueOver(Color top, Color below) {
  // top's alpha is the share of top in the mix, and both colours are made opaque first so that the
  // alpha counts once and the result stays opaque. White at 10 % over a channel value of 55 comes
  // to 55 + 0.1 * 200 = 75; with alpha 0 the result is below, with alpha 1 it is top.
  return below.withAlpha(0xFF).mix(top.withAlpha(0xFF), top.alphaF());
}

// The brightness last applied, empty until the first apply() goes through. An empty value compares
// unequal to any Brightness, so the first call loads a sheet even for dark, which current()
// already reports by then.
std::optional<Brightness>& applied() {
  static std::optional<Brightness> value;
  return value;
}

}  // namespace

// Makes the sheet's text and installs nothing; apply() does that. A name the rules use as @p_x
// must be defined here, either by an entry x of colors.named() or by one of the explicit define()
// calls, or GTK cannot resolve the colour. Renaming a palette entry therefore means changing the
// rules that use it, and a mismatch shows only at run time.
std::string WindowStyle::css(const AppColors& colors) {
  std::string sheet;
  // Appends one definition to sheet, which it holds by reference: for the name barrier it writes
  // @define-color p_barrier, the text from color.css(), a semicolon and a line break. The prefix
  // keeps these names apart from the colours a GTK theme defines for itself.
  auto define = [&sheet](std::string_view name, Color color) {
    sheet += "@define-color p_";
    sheet += name;
    sheet += " " + color.css() + ";\n";
  };
  // These depend on the brightness colors was built for. The rules count on finding background,
  // accent, divider and the like among them, because nothing below defines those.
  for (const auto& [name, color] : colors.named()) define(name, color);
  // Read from the class and not from colors, so these three are the same in both themes. Among
  // other uses, p_onColor is the text on filled buttons, p_errorNotice the fill of .notice-error,
  // and p_barrier both the processing backdrop and the base of the shadows.
  define("onColor", AppColors::onColor);
  define("errorNotice", AppColors::errorNotice);
  define("barrier", AppColors::barrier);
  // The theme's own snack bar (the file lists use snackbarBackground).
  define("themeSnackBackground", colors.isDark() ? colors.snackbarBackground() : colors.card());
  // Chosen by the same test as the fill above so that the pair stays matched: textDim on
  // snackbarBackground in the dark theme, textMain on card in the light one. Change the two
  // together, or the label may not stand out from its background.
  define("themeSnackText", colors.isDark() ? colors.textDim() : colors.textMain());
  // The sidebar handle has a window of its own: a see-through fill there is not laid over the window
  // behind it on every display (the dark theme's 10 % white showed as a white bar), so it gets the
  // divider already laid over the background, opaque.
  define("handleDivider", opaqueOver(colors.divider(), colors.background()));
  // Order matters: the parts share one provider and one priority, so between selectors of equal
  // weight the later rule wins, and the explorer's and preview's rules can override kRules. In
  // kRules, filled buttons set background-image to none as well as a background-color, because a
  // theme's gradient would be painted over the colour, and they name :backdrop to keep their look
  // when the window loses focus. The .hovered rules answer to a style class, such as HoverTracker
  // sets, and not to the :hover state.
  return sheet + kRules + explorerWidgetsCss() + previewWidgetsCss();
}

// Loads a sheet that covers the whole screen. The caller keeps provider between calls, since its
// being null or not is what separates the first load from a replacement. priority counts only when
// the provider is registered; a different value later has no effect. what names the sheet in the
// warning. A default screen must exist, which apply() checks beforehand.
void loadScreenStyleSheet(Glib::RefPtr<Gtk::CssProvider>& provider, int priority, const std::string& css,
                          const char* what) {
  // Runs once per provider slot. The provider is registered empty and filled below; it stays on
  // the screen, so later calls need just new text.
  if (!provider) {
    provider = Gtk::CssProvider::create();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider, priority);
  }
  try {
    // Replaces all that the provider held, so the previous theme's colours do not linger, and
    // widgets are restyled without being touched one by one.
    provider->load_from_data(css);
  } catch (const Glib::Error& error) {
    // A sheet with an error does not stop the program: it is logged and the caller carries on as
    // after success, so apply() still records the brightness and does not reload the sheet on a
    // repeated call.
    g_warning("%s style sheet: %s", what, error.what().c_str());
  }
}

// With dark in place, apply(dark) returns at the first test, while apply(light) builds a new sheet
// and loads it into the provider already registered.
void WindowStyle::apply(Brightness brightness) {
  if (applied() == brightness) return;
  // Nothing is recorded without a screen, so a later call with the same brightness gets past the
  // test above and can still load the sheet.
  if (!Gdk::Screen::get_default()) return;
  // Above the application theme, so that the window's own rules win.
  loadScreenStyleSheet(provider(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1, css(AppColors(brightness)),
                       "window");
  // Recorded last, because the early returns above must leave the old value in place; current()
  // would otherwise report a theme that was never handed to the screen.
  applied() = brightness;
}

// Gives dark before any apply() has gone through, so callers have a usable value at start-up; it
// does not mean that a sheet is installed.
Brightness WindowStyle::current() {
  return applied().value_or(Brightness::dark);
}

}  // namespace prellix
