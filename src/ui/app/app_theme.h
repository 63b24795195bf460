#pragma once

#include <gtk/gtk.h>
#include <sigc++/sigc++.h>

#include <memory>
#include <string>

#include "app/system_appearance.h"
#include "async/glib_handles.h"
#include "theme/app_colors.h"

namespace prellix {

// The explorer's colour-scheme choice, by member index.
enum class ThemeMode { light, dark, system };

// light for 0, dark for 1, system for anything above 1.
ThemeMode themeModeFromIndex(int index);

// The application-wide look: the light and dark themes as style sheets on the
// default screen, the theme mode, and the palette for the brightness in
// effect. Exactly one lives while the window does; screens reach it through
// current() or take their colours from appColors().
//
// Style sheet names every screen may use:
//  - colours "@app_<member>" for each AppColors member in snake case
//    (@app_background, @app_text_dim, @app_accent, ...) and the scheme's
//    @app_surface, @app_on_surface, @app_primary, @app_on_primary,
//    @app_primary_container, @app_on_primary_container;
//  - classes ".bg-<member>" (background colour) for background, sidebar,
//    toolbar, card, dialog-background, header-background, input-fill,
//    snackbar-background, hover, drag-target-highlight, and ".fg-<member>"
//    (text colour) for text-main, text-dim, text-muted, folder-icon, accent,
//    success, info, teal, error, warning, sftp-download;
//  - ".divider" (a line in the divider colour) and ".snackbar" (a notice).
class AppTheme {
 public:
  // Starts in dark mode, the explorer's default until its saved mode arrives.
  AppTheme();
  ~AppTheme();
  AppTheme(const AppTheme&) = delete;
  AppTheme& operator=(const AppTheme&) = delete;

  // The live instance, or null.
  static AppTheme* current();

  void setThemeMode(ThemeMode mode);
  void setThemeMode(int appThemeModeIndex) { setThemeMode(themeModeFromIndex(appThemeModeIndex)); }
  ThemeMode themeMode() const { return mode_; }

  Brightness brightness() const { return brightness_; }
  AppColors colors() const { return AppColors(brightness_); }

  // Emitted with the new brightness while the old look is still on screen,
  // then again once the new style sheets are in place.
  sigc::signal<void(Brightness)>& signalWillChange() { return willChange_; }
  sigc::signal<void(Brightness)>& signalChanged() { return changed_; }

  SystemAppearance& systemAppearance() { return system_; }

  // The style sheet of one theme (the palette and the theme's elements).
  static std::string buildTheme(Brightness brightness);

 private:
  Brightness wanted() const;
  void apply(Brightness brightness);

  ThemeMode mode_ = ThemeMode::dark;
  Brightness brightness_ = Brightness::dark;
  SystemAppearance system_;
  GObjectPtr<GtkCssProvider> palette_{gtk_css_provider_new()};
  GtkCssProvider* base_ = nullptr;  // owned by GTK
  sigc::signal<void(Brightness)> willChange_;
  sigc::signal<void(Brightness)> changed_;
};

// The palette for the theme in effect (dark when no theme is live).
AppColors appColors();

}  // namespace prellix
