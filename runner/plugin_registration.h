#pragma once

#include "host/plugin_registry.h"

// Registers the runner's native plug-ins with a view's registry.
void registerPlugins(prellix::host::PluginRegistry& registry);
