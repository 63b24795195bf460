#include "plugins/native_plugins.h"

namespace prellix::host {

namespace {

class LinkOpenerPlugin : public LinkOpener {
 public:
  explicit LinkOpenerPlugin(GtkWidget* view) : view_(view) {}

  // g_app_info_launch_default_for_uri rather than gtk_show_uri_on_window:
  // only the former tells us when no handler opened the address.
  bool open(const std::string& uri, std::string& error) override {
    g_autoptr(GdkAppLaunchContext) context =
        gdk_display_get_app_launch_context(gtk_widget_get_display(view_));
    g_autoptr(GError) launchError = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &launchError))
      return true;
    error = launchError->message;
    return false;
  }

 private:
  GtkWidget* view_;
};

}  // namespace

void registerLinkOpenerPlugin(PluginRegistrar& registrar) {
  registrar.publish(std::make_unique<LinkOpenerPlugin>(registrar.view()));
}

}  // namespace prellix::host
