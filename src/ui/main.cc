#include "main.h"

#include <gtkmm.h>

#include <algorithm>

#include "app/app_shell.h"
#include "app/root_widget.h"
#include "platform/app_host.h"
#include "platform/app_plugins.h"

namespace prellix {

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

AppShell* shell = nullptr;

void prepareWindow() {
  auto* windows = AppHost::plugin<host::WindowManager>();
  auto* screen = AppHost::plugin<host::ScreenInfo>();
  if (!windows) return;
  host::WindowOptions options =
      startWindowOptions(screen ? screen->primaryDisplay() : host::ScreenInfo::Display{});
  if (!screen) options.position.reset();
  windows->waitUntilReadyToShow(options, [windows] { windows->show([windows] { windows->focus(); }); });
}

void runApp() {
  auto* host = AppHost::get();
  shell = Gtk::make_managed<AppShell>();
  g_signal_connect(shell->gobj(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { shell = nullptr; }),
                   nullptr);
  shell->setRoot(buildRootWidget(*shell));
  gtk_container_add(host->view(), GTK_WIDGET(shell->gobj()));
  shell->show();
}

}  // namespace

host::WindowOptions startWindowOptions(const host::ScreenInfo::Display& display) {
  host::WindowOptions options;
  options.title = "SFTP Prellix";
  options.titleBarStyle = host::TitleBarStyle::normal;
  options.windowButtonsVisible = true;
  options.width = kWidth;
  options.height = kHeight;
  options.minimumWidth = 900;
  options.minimumHeight = 600;
  options.backgroundColor = 0xFF0F0F1A;
  const GdkRectangle& area = display.visibleFrame;
  // A screen smaller than the window keeps the title bar on screen.
  options.position = GdkPoint{area.x + std::max(0, (area.width - kWidth) / 2),
                              area.y + std::max(0, (area.height - kHeight) / 2)};
  return options;
}

void appMain() {
  // The C++ bindings must know GTK's types before any widget is wrapped.
  Gtk::Main::init_gtkmm_internals();
  auto* windows = AppHost::plugin<host::WindowManager>();
  if (!windows) {
    runApp();
    return;
  }
  windows->ensureInitialized([] {
    prepareWindow();
    runApp();
  });
}

AppShell* startedShell() {
  return shell;
}

}  // namespace prellix

extern "C" void prellix_app_entry(prellix::host::Host* host) {
  prellix::AppHost::attach(*host);
  // After the view's children (our screens) are gone, the host and its
  // plug-ins go too; nothing of ours may reach them any more.
  g_signal_connect_after(host->view(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                           prellix::AppPlugins::instance().clear();
                           prellix::AppHost::detach();
                         }),
                         nullptr);
  prellix::AppPlugins::instance().registerAll(*host);
  prellix::appMain();
}
