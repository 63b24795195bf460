/*
 * Builds one GTK style sheet for the file panels from a palette and keeps it in step with the
 * application's brightness. sheet() writes the palette as named colours in front of the fixed
 * rules, and apply() loads the result for the whole screen. Two function-local statics hold the
 * style provider and the brightness last loaded, and the install, apply and colour look-up steps
 * share them. Rows are painted in code with colors(), so they take the same brightness as the
 * rules.
 */
#include "features/explorer/widgets/file_panel_style.h"

#include <gtkmm.h>

#include <optional>
#include <string>

#include "app/app_theme.h"
#include "features/common/widgets/window_style.h"

namespace prellix {

namespace {

// The rules name colours only as @f_..., so a change of brightness needs new definitions but no
// new rules. Each name used here must be defined by sheet(), either through AppColors::named() or
// by one of its explicit define() calls. The class names must match those the widgets add:
// LocalFileListWidget sets local-panel, list-area, error-view and retry-button, and its menu items
// carry the tone-... classes. Hover and selection backgrounds of the entry list are transparent
// because the row colours come from the function given to setRowColours().
constexpr const char* kRules = R"CSS(
.file-panel, .file-panel .list-area { background-color: @f_background; }
.path-bar, .local-bar { background-color: @f_toolbar; padding: 0 8px; }
.path-bar { min-height: 36px; }
.local-bar { min-height: 40px; }
button.bar-button {
  min-width: 28px; min-height: 28px; padding: 0; border-radius: 6px;
  background: transparent; border: none; box-shadow: none; color: alpha(@f_on_surface, 0.7);
  -gtk-icon-shadow: none;
}
button.bar-button:hover { background-color: @f_hover; }
button.bar-button:disabled, button.bar-button:disabled image { color: alpha(@f_on_surface, 0.24); }
.local-bar button.bar-button { color: @f_textDim; }
.local-bar button.bar-button:disabled, .local-bar button.bar-button:disabled image { color: @f_textMuted; }
.path-field { background-color: @f_inputFill; border-radius: 6px; padding: 3px 10px; }
.path-field label { font-family: monospace; font-size: 12.5px; color: alpha(@f_on_surface, 0.6); }
.location label { color: @f_textDim; font-size: 12.5px; }
.location image { color: @f_accent; }
button.fill-button, button.fill-button:backdrop {
  background-image: none; border: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;
  color: @f_onColor; border-radius: 6px; padding: 2px 10px; min-height: 24px; font-size: 12px; font-weight: 600;
}
button.fill-button label, button.fill-button image { color: @f_onColor; }
button.paste-button { background-color: @f_accent; }
button.copy-button { background-color: alpha(@f_accent, 0.784); }
button.download-button { background-color: alpha(@f_sftpDownload, 0.784); }
.column-header { min-height: 28px; border-bottom: 1px solid @f_divider; }
.file-panel .column-header { background-color: @f_background; }
.local-panel .column-header { background-color: @f_headerBackground; }
.column-header label { font-size: 11px; font-weight: 600; color: @f_textMuted; }
treeview.entry-list, treeview.entry-list:backdrop { background-color: transparent; color: @f_textDim; }
treeview.entry-list:hover { background-color: transparent; }
treeview.entry-list:selected, treeview.entry-list:selected:focus, treeview.entry-list:selected:backdrop {
  background-color: transparent; color: @f_textMain;
}
treeview.entry-list check {
  color: @f_onColor; background-image: none; background-color: transparent;
  border: 1px solid @f_textMuted; border-radius: 3px; box-shadow: none;
}
treeview.entry-list check:checked { background-color: @f_success; border-color: @f_success; background-image: none; }
.drop-area { background-color: transparent; }
.drop-area.drop-hover, .drop-area.drop-hover treeview.entry-list { background-color: @f_dragTargetHighlight; }
.empty-panel label { font-size: 16px; color: alpha(@f_on_surface, 0.7); }
.empty-folder label { font-size: 14px; color: @f_textMuted; }
.error-view label { color: @f_textDim; }
.error-view image.lock { color: @f_textMuted; }
button.retry-button { background: transparent; border: none; box-shadow: none; color: @f_success; }
button.retry-button label, button.retry-button image { color: @f_success; }
.file-panel spinner, .local-panel spinner { color: @f_accent; }
menu.entry-menu, .entry-menu { background-color: @f_dialogBackground; border-radius: 8px; }
.entry-menu menuitem label { font-size: 13px; }
.entry-menu .tone-dim, .entry-menu .tone-dim label { color: @f_textDim; }
.entry-menu .tone-success { color: @f_success; }
.entry-menu .tone-accent { color: @f_accent; }
.entry-menu .tone-info { color: @f_info; }
.entry-menu .tone-teal { color: @f_teal; }
.entry-menu .tone-pink, .entry-menu .tone-pink label { color: @f_pink; }
.entry-menu .tone-blue, .entry-menu .tone-blue label { color: @f_blue; }
.entry-menu .tone-amber, .entry-menu .tone-amber label { color: @f_amber; }
.entry-menu .tone-red, .entry-menu .tone-red label { color: @f_error; }
.entry-menu .tone-cyan, .entry-menu .tone-cyan label { color: @f_cyan; }
.entry-menu .tone-deep-orange, .entry-menu .tone-deep-orange label { color: @f_deepOrange; }
.snackbar.list-snack { background-color: @f_snackbarBackground; }
button.danger-action { background-image: none; background-color: @f_error; color: @f_onColor; border: none; }
button.danger-action label { color: @f_onColor; }
button.confirm-action { background-image: none; background-color: @f_accent; color: @f_onColor; border: none; }
button.confirm-action label { color: @f_onColor; }
button.create-local-action { background-image: none; background-color: @f_success; color: @f_onColor; border: none; }
button.rename-local-action { background-image: none; background-color: @f_blue; color: @f_onColor; border: none; }
)CSS";

// Empty until apply() hands it to loadScreenStyleSheet(). The same handle is passed again at each
// change of brightness.
Glib::RefPtr<Gtk::CssProvider>& provider() {
  static Glib::RefPtr<Gtk::CssProvider> instance;
  return instance;
}

// The brightness of the sheet now loaded, or empty before the first load. An empty value equals no
// brightness, so the first apply() is not skipped.
std::optional<Brightness>& applied() {
  static std::optional<Brightness> value;
  return value;
}

// Returns the colour definitions followed by kRules. define("pink", c) adds the line
// "@define-color f_pink ", then c's CSS text and a semicolon. The f_ prefix keeps these names
// apart from colours that the desktop theme defines.
std::string sheet(const AppColors& colors) {
  std::string css;
  auto define = [&css](std::string_view name, Color color) {
    css += "@define-color f_";
    css += name;
    css += " " + color.css() + ";\n";
  };
  for (const auto& [name, color] : colors.named()) define(name, color);
  define("onColor", AppColors::onColor);
  // Not a palette entry of its own: it is the main text colour under a second name, which the
  // rules use with alpha() for dimmer shades.
  define("on_surface", colors.textMain());
  define("pink", AppColors::pink);
  define("blue", AppColors::blue);
  define("amber", AppColors::amber);
  define("cyan", AppColors::cyan);
  define("deepOrange", AppColors::deepOrange);
  return css + kRules;
}

}  // namespace

void FilePanelStyle::install() {
  static bool following = false;
  AppTheme* theme = AppTheme::current();
  // The flag is set only once a theme exists, so a call made before that does not use up the
  // connection, and a later call still makes it.
  if (!following && theme) {
    following = true;
    theme->signalChanged().connect([](Brightness brightness) { apply(brightness); });
  }
  // Without a theme the sheet is the dark one. Once a sheet is loaded, further calls change
  // nothing here.
  if (!applied()) apply(theme ? theme->brightness() : Brightness::dark);
}

void FilePanelStyle::apply(Brightness brightness) {
  if (applied() == brightness) return;
  // Without a screen nothing is recorded as applied, so a later call with the same brightness
  // tries again.
  if (!Gdk::Screen::get_default()) return;
  // Above the window's own sheet, so that the panels' rules win.
  loadScreenStyleSheet(provider(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2, sheet(AppColors(brightness)),
                       "file panel");
  // Recorded after the load, so an exception from it leaves the old value in place.
  applied() = brightness;
}

// Made anew at each call, so a caller that asks at drawing time gets the palette in effect. Dark
// stands in until a sheet is loaded.
AppColors FilePanelStyle::colors() {
  return AppColors(applied().value_or(Brightness::dark));
}

}  // namespace prellix
