/*
 * Keeps plug-ins in a map for lookup by name, with a vector of names that fixes the order of
 * destruction; registrars publish into it under the name they were made with.
 */
#include "host/plugin_registry.h"

namespace prellix::host {

GtkWidget* PluginRegistrar::view() {
  return registry_.view();
}

void PluginRegistrar::publish(std::unique_ptr<Plugin> plugin) {
  registry_.publish(name_, std::move(plugin));
}

PluginRegistry::~PluginRegistry() {
  // Last published first, so that a plug-in can rely on those before it.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) plugins_.erase(*it);
}

std::shared_ptr<PluginRegistrar> PluginRegistry::registrarForPlugin(std::string name) {
  return std::make_shared<PluginRegistrar>(*this, std::move(name));
}

Plugin* PluginRegistry::plugin(std::string_view name) const {
  auto it = plugins_.find(name);
  return it == plugins_.end() ? nullptr : it->second.get();
}

void PluginRegistry::publish(const std::string& name, std::unique_ptr<Plugin> plugin) {
  // Publishing a name again destroys the earlier plug-in but keeps its place in the order.
  if (!plugins_.contains(name)) order_.push_back(name);
  plugins_[name] = std::move(plugin);
}

}  // namespace prellix::host
