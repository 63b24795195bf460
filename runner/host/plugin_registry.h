#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_api.h"

namespace prellix::host {

class PluginRegistry;

// Handed to a native plug-in's registration function: what it needs of the
// host, and where it publishes its service.
class PluginRegistrar {
 public:
  PluginRegistrar(PluginRegistry& registry, std::string name) : registry_(registry), name_(std::move(name)) {}
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  const std::string& name() const { return name_; }
  PluginRegistry& registry() { return registry_; }
  // The host view; its toplevel is the window.
  GtkWidget* view();
  void publish(std::unique_ptr<Plugin> plugin);

 private:
  PluginRegistry& registry_;
  std::string name_;
};

// The native plug-ins of one view, by name. Owned by the view; the plug-ins
// live as long as it does.
class PluginRegistry {
 public:
  explicit PluginRegistry(GtkWidget* view) : view_(view) {}
  ~PluginRegistry();
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  std::shared_ptr<PluginRegistrar> registrarForPlugin(std::string name);
  Plugin* plugin(std::string_view name) const;
  // Names of the published plug-ins, in the order they were published.
  const std::vector<std::string>& names() const { return order_; }
  GtkWidget* view() const { return view_; }

 private:
  friend class PluginRegistrar;
  void publish(const std::string& name, std::unique_ptr<Plugin> plugin);

  GtkWidget* view_;
  std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins_;
  std::vector<std::string> order_;
};

}  // namespace prellix::host
