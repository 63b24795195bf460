#include "host/host_view.h"

#include <dlfcn.h>

namespace prellix::host {

namespace {

constexpr char kHostViewKey[] = "prellix-host-view";

}  // namespace

GtkWidget* HostView::create(std::shared_ptr<HostProject> project) {
  GtkWidget* widget = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(widget), FALSE);
  // Not a Tab stop of its own: an invisible, nameless stop before the
  // application's first control would only confuse keyboard and screen-reader
  // users. The application's widgets take the focus themselves.
  gtk_widget_set_can_focus(widget, FALSE);
  // Freed when the widget is finalised, after its children (the application's
  // widgets) are gone, so that they may use the plug-ins until the end.
  auto view = std::make_unique<HostView>(Passkey{}, widget, std::move(project));
  g_object_set_data_full(G_OBJECT(widget), kHostViewKey, view.release(), [](gpointer view) {
    std::unique_ptr<HostView> owned(static_cast<HostView*>(view));
  });
  return widget;
}

HostView* HostView::from(GtkWidget* widget) {
  return static_cast<HostView*>(g_object_get_data(G_OBJECT(widget), kHostViewKey));
}

HostView::HostView(Passkey, GtkWidget* widget, std::shared_ptr<HostProject> project)
    : widget_(widget), project_(std::move(project)), registry_(widget) {
  startSource_ = g_idle_add(
      [](gpointer self) {
        static_cast<HostView*>(self)->startSource_ = 0;
        static_cast<HostView*>(self)->start();
        return G_SOURCE_REMOVE;
      },
      this);
}

HostView::~HostView() {
  if (startSource_) g_source_remove(startSource_);
}

void HostView::start() {
  // Never unloaded: the library registers GObject types that cannot be
  // unregistered, and its widgets may outlive any point we could pick.
  void* library = dlopen(project_->libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    g_printerr("Cannot load the application library: %s\n", dlerror());
    return;
  }
  auto entry = reinterpret_cast<PrellixAppEntry>(dlsym(library, PRELLIX_APP_ENTRY_SYMBOL));
  if (!entry) {
    g_printerr("The application library has no entry point: %s\n", dlerror());
    return;
  }
  entry(this);
}

}  // namespace prellix::host
