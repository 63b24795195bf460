#include "close_requests.h"

#include <gtk/gtk.h>

namespace {

// More popups than ever stack (a menu and its open submenus).
constexpr int kMostPopups = 16;

// The widget whose grab is in force over `window`, when a popup holds it.
GtkWidget* popupGrab(GtkWindow* window) {
  GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(window));
  if (!grab) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(grab);
  if (top == GTK_WIDGET(window) || !GTK_IS_WINDOW(top) ||
      gtk_window_get_window_type(GTK_WINDOW(top)) != GTK_WINDOW_POPUP)
    return nullptr;
  return grab;
}

void dismiss(GtkWidget* grab) {
  if (GTK_IS_MENU_SHELL(grab)) {
    gtk_menu_shell_cancel(GTK_MENU_SHELL(grab));
  } else {
    gtk_widget_hide(gtk_widget_get_toplevel(grab));
  }
  // Whatever the popup does when hidden, its grab must not outlive it here.
  if (gtk_widget_has_grab(grab)) gtk_grab_remove(grab);
}

void handleEvent(GdkEvent* event, gpointer) {
  if (event->type == GDK_DELETE) {
    GtkWidget* target = gtk_get_event_widget(event);
    if (target && GTK_IS_WINDOW(target)) {
      for (int i = 0; i < kMostPopups; ++i) {
        GtkWidget* grab = popupGrab(GTK_WINDOW(target));
        if (!grab) break;
        dismiss(grab);
      }
    }
  }
  gtk_main_do_event(event);
}

}  // namespace

void letPopupsYieldToCloseRequests() {
  gdk_event_handler_set(handleEvent, nullptr, nullptr);
}
