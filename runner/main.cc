/*
 * Creates the application, runs it and returns its exit status.
 */
#include "async/glib_handles.h"
#include "prellix_application.h"

int main(int argc, char** argv) {
  const prellix::GObjectPtr<PrellixApplication> app(prellix_application_new());
  return g_application_run(G_APPLICATION(app.get()), argc, argv);
}
