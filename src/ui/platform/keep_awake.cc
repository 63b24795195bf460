/*
 * Holds at most one GTK inhibitor, whose nonzero cookie doubles as the enabled state, and releases
 * it on destruction.
 */
#include "platform/keep_awake.h"

#include <gtk/gtk.h>

namespace prellix {

namespace {

GtkApplication* application() {
  GApplication* app = g_application_get_default();
  // Without a default application, or with one that is not a GtkApplication, nothing can be
  // inhibited.
  return app && GTK_IS_APPLICATION(app) ? GTK_APPLICATION(app) : nullptr;
}

}  // namespace

KeepAwake::~KeepAwake() {
  setEnabled(false);
}

void KeepAwake::setEnabled(bool enabled) {
  GtkApplication* app = application();
  if (enabled && !cookie_ && app) {
    // GTK returns 0 when it cannot inhibit, so enabled() stays false and a later call tries again.
    cookie_ = gtk_application_inhibit(
        app, gtk_application_get_active_window(app),
        GtkApplicationInhibitFlags(GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND),
        "SFTP Prellix is working");
  } else if (!enabled && cookie_) {
    if (app) gtk_application_uninhibit(app, cookie_);
    cookie_ = 0;
  }
}

}  // namespace prellix
