/*
 * Starts the application as a GTK program and builds its one window around the hosted view. The
 * command line comes first: its arguments are stored on the application object, then registration
 * runs startup, and activation reads the stored arguments back to configure the project.
 * Activation shows the window, adds the view to it and only then registers the plug-ins, which
 * work through that view. The argument array belongs to the application object and is freed on
 * dispose.
 */
#include "prellix_application.h"

#include <gdk/gdkx.h>

#include <string>
#include <vector>

#include "close_requests.h"
#include "host/host_project.h"
#include "host/host_view.h"
#include "plugin_registration.h"

struct _PrellixApplication {
  GtkApplication parent_instance;
  // The process's arguments after the program name, for the library's entry point.
  char** entrypoint_arguments;
};

G_DEFINE_TYPE(PrellixApplication, prellix_application, GTK_TYPE_APPLICATION)

namespace {

constexpr char kTitle[] = "SFTP Prellix";

// GNOME Shell and non-X11 desktops expect client-side title bars; other X11
// window managers draw their own, so a header bar would give two.
bool wantsHeaderBar(GtkWindow* window) {
  GdkScreen* screen = gtk_window_get_screen(window);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_SCREEN(screen)) {
    // g_strcmp0 accepts null, so a missing window manager name counts as a mismatch and gives no
    // header bar.
    return g_strcmp0(gdk_x11_screen_get_window_manager_name(screen), "GNOME Shell") == 0;
  }
#endif
  return true;
}

// Copies a null-terminated array; a null array gives an empty vector, so it also works before any
// arguments are stored.
std::vector<std::string> toVector(char** strings) {
  std::vector<std::string> result;
  for (char** s = strings; s && *s; ++s) result.emplace_back(*s);
  return result;
}

}  // namespace

static void prellix_application_activate(GApplication* application) {
  PrellixApplication* self = PRELLIX_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  if (wantsHeaderBar(window)) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, kTitle);
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, kTitle);
  }

  gtk_window_set_default_size(window, 1280, 720);
  gtk_widget_show(GTK_WIDGET(window));

  auto project = prellix::host::HostProject::createDefault();
  project->setEntrypointArguments(toVector(self->entrypoint_arguments));

  GtkWidget* view = prellix::host::HostView::create(project);
  gtk_widget_show(view);
  gtk_container_add(GTK_CONTAINER(window), view);

  // The view sits inside the window by now, so a plug-in that asks for the view's toplevel gets
  // this window.
  registerPlugins(prellix::host::HostView::from(view)->registry());
  project.reset();
}

// Handles the whole command line itself: no argument is the runner's, they
// all go to the library's entry point.
static gboolean prellix_application_local_command_line(GApplication* application, gchar*** arguments,
                                                       int* exit_status) {
  PrellixApplication* self = PRELLIX_APPLICATION(application);
  // Null on the first call, since GObject zeroes new instances, and g_strfreev accepts that.
  g_strfreev(self->entrypoint_arguments);
  // Skips the program name and copies the rest: {"app", "-v", "x"} is stored as {"-v", "x"}. This
  // must precede activation, which reads the copy.
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    // TRUE tells GApplication that the command line is fully handled, so it parses nothing more
    // and exits with the status set here.
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void prellix_application_startup(GApplication* application) {
  // The parent goes first because GtkApplication initialises GTK in its startup.
  G_APPLICATION_CLASS(prellix_application_parent_class)->startup(application);
  letPopupsYieldToCloseRequests();
}

static void prellix_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(prellix_application_parent_class)->shutdown(application);
}

static void prellix_application_dispose(GObject* object) {
  PrellixApplication* self = PRELLIX_APPLICATION(object);
  // Dispose can run more than once; clearing the pointer along with the free makes a repeat
  // harmless.
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(prellix_application_parent_class)->dispose(object);
}

static void prellix_application_class_init(PrellixApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = prellix_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = prellix_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = prellix_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = prellix_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = prellix_application_dispose;
}

static void prellix_application_init(PrellixApplication*) {}

PrellixApplication* prellix_application_new() {
  g_set_prgname(PRELLIX_APP_ID);
  // Both halves of the window's class name the desktop entry (its
  // StartupWMClass), so that docks group the window under its launcher.
  gdk_set_program_class(PRELLIX_APP_ID);
  return PRELLIX_APPLICATION(g_object_new(prellix_application_get_type(), "application-id", PRELLIX_APP_ID,
                                          "flags", G_APPLICATION_NON_UNIQUE, nullptr));
}
