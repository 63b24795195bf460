#pragma once

#include <gtkmm.h>

#include <string>

#include "theme/app_colors.h"

namespace prellix {

// The style sheet of the explorer window and its dialogs: every colour comes
// from the palette of the brightness in effect. One sheet per screen, replaced
// when the brightness changes.
// Loads css into provider, adding the provider to the default screen at
// priority the first time; a sheet that does not parse is reported as a
// warning naming what it styles, and the previous rules stay.
void loadScreenStyleSheet(Glib::RefPtr<Gtk::CssProvider>& provider, int priority, const std::string& css,
                          const char* what);

class WindowStyle {
 public:
  static std::string css(const AppColors& colors);
  // Installs the sheet for brightness on the default screen, or replaces it.
  static void apply(Brightness brightness);
  static Brightness current();
};

}  // namespace prellix
