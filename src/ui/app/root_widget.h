#pragma once

#include <gtkmm.h>

#include "app/app_shell.h"

namespace prellix {

// Builds the root component shown in the shell. This is where the root wiring
// plugs in: it returns a managed widget that owns the services and the state
// machines for the life of the window, and sets shell.theme()'s mode from the
// explorer's state (AppTheme::setThemeMode with the AppThemeMode index).
Gtk::Widget& buildRootWidget(AppShell& shell);

}  // namespace prellix
