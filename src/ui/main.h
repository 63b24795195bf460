#pragma once

#include "host/host_api.h"

namespace prellix {

class AppShell;

// The window options the entry point prepares the window with, centred on
// display (its visible part).
host::WindowOptions startWindowOptions(const host::ScreenInfo::Display& display);

// The application's start, once its plug-ins are registered: prepares the
// window (not waited for) and starts the root component.
void appMain();

// The shell started by appMain, while it is on screen; null before and after.
AppShell* startedShell();

}  // namespace prellix

// Called by the host: registers the application side of the platform
// plug-ins, then runs appMain. The host's arguments are ignored.
extern "C" __attribute__((visibility("default"))) void prellix_app_entry(prellix::host::Host* host);
