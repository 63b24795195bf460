/*
 * Reports the geometry, work area and scale factor of the primary monitor on the display that
 * shows the application's view, querying GDK afresh on every call.
 */
#include "plugins/native_plugins.h"

namespace prellix::host {

namespace {

class ScreenInfoPlugin : public ScreenInfo {
 public:
  explicit ScreenInfoPlugin(GtkWidget* view) : view_(view) {}

  Display primaryDisplay() const override {
    GdkDisplay* display = gtk_widget_get_display(view_);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // GDK returns null when no monitor is marked primary, so the first one stands in; with no
    // monitors, the caller gets a value-initialised Display.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    Display result{};
    if (!monitor) return result;
    gdk_monitor_get_geometry(monitor, &result.frame);
    gdk_monitor_get_workarea(monitor, &result.visibleFrame);
    result.scaleFactor = gdk_monitor_get_scale_factor(monitor);
    return result;
  }

 private:
  GtkWidget* view_;
};

}  // namespace

void registerScreenInfoPlugin(PluginRegistrar& registrar) {
  registrar.publish(std::make_unique<ScreenInfoPlugin>(registrar.view()));
}

}  // namespace prellix::host
