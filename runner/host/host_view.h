#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "host/host_api.h"
#include "host/host_project.h"
#include "host/plugin_registry.h"

namespace prellix::host {

// The widget the application library draws into, with its plug-in registry.
// The widget owns its HostView. Once the main loop runs (after the runner has
// registered the plug-ins), it loads the project's library and calls its
// entry point with this view as the host.
class HostView : public Host {
 public:
  // A new, floating view widget.
  static GtkWidget* create(std::shared_ptr<HostProject> project);
  // The HostView of a widget made by create(), or null.
  static HostView* from(GtkWidget* widget);

  struct Passkey {};
  HostView(Passkey, GtkWidget* widget, std::shared_ptr<HostProject> project);
  HostView(const HostView&) = delete;
  HostView& operator=(const HostView&) = delete;
  ~HostView() override;

  PluginRegistry& registry() { return registry_; }
  const HostProject& project() const { return *project_; }

  GtkContainer* view() override { return GTK_CONTAINER(widget_); }
  const std::vector<std::string>& entrypointArguments() const override {
    return project_->entrypointArguments();
  }
  const std::string& assetsRoot() const override { return project_->assetsRoot(); }
  Plugin* plugin(std::string_view name) override { return registry_.plugin(name); }

 private:
  void start();

  GtkWidget* widget_;
  std::shared_ptr<HostProject> project_;
  PluginRegistry registry_;
  guint startSource_ = 0;
};

}  // namespace prellix::host
