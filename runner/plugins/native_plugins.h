#pragma once

#include "host/plugin_registry.h"

namespace prellix::host {

// The runner's native plug-ins. Each publishes its service through the
// registrar, under the registrar's name.
void registerScreenInfoPlugin(PluginRegistrar& registrar);
void registerPdfViewerPlugin(PluginRegistrar& registrar);
void registerLinkOpenerPlugin(PluginRegistrar& registrar);
void registerWindowManagerPlugin(PluginRegistrar& registrar);

}  // namespace prellix::host
