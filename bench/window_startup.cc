// Start of the explorer window, measured from inside: the program is the
// runner's own main() with a probe that notes when the first frame holding
// the explorer page has been drawn, then how much memory the idle window
// holds. It sits beside sftp_prellix so that the same library and assets load.
//
// PRELLIX_BENCH_T0: CLOCK_MONOTONIC in nanoseconds, taken by the caller just
// before it started this program, so that process start and library loading
// count too. Prints one JSON line.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "prellix_application.h"

namespace {

gint64 startNs = 0;
gint64 firstFrameNs = 0;
bool reported = false;

gint64 monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return gint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool hasMappedPage(GtkWidget* widget) {
  if (g_strcmp0(gtk_widget_get_name(widget), "explorer-page") == 0) return gtk_widget_get_mapped(widget);
  if (!GTK_IS_CONTAINER(widget)) return false;
  bool found = false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child && !found; child = child->next)
    found = hasMappedPage(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

gboolean reportIdle(gpointer app) {
  std::printf("{\"firstFrameMs\": %.1f, \"idleRssMb\": %.1f}\n", (firstFrameNs - startNs) / 1e6,
              residentKb() / 1024.0);
  std::fflush(stdout);
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_REMOVE;
}

void afterPaint(GdkFrameClock*, gpointer window) {
  if (reported || !hasMappedPage(GTK_WIDGET(window))) return;
  reported = true;
  firstFrameNs = monotonicNs();
  // Idle means: started, drawn, nothing happening for a while.
  g_timeout_add(3000, reportIdle, gtk_window_get_application(GTK_WINDOW(window)));
}

void onRealize(GtkWidget* window, gpointer) {
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(afterPaint), window);
}

void onWindowAdded(GtkApplication*, GtkWindow* window, gpointer) {
  g_signal_connect(window, "realize", G_CALLBACK(onRealize), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const char* t0 = std::getenv("PRELLIX_BENCH_T0");
  startNs = t0 ? std::atoll(t0) : monotonicNs();
  PrellixApplication* app = prellix_application_new();
  g_signal_connect(app, "window-added", G_CALLBACK(onWindowAdded), nullptr);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
