/*
 * Keeps one borrowed pointer to the host between attach() and detach(), and builds asset paths
 * from the host's folder or, without a host, the program's.
 */
#include "platform/app_host.h"

#include <glib.h>

namespace prellix {

namespace {

host::Host* attached = nullptr;

std::string programDir() {
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  // If the link cannot be read, asset paths become relative to the working directory.
  if (!exe) return ".";
  g_autofree char* dir = g_path_get_dirname(exe);
  return dir;
}

}  // namespace

void AppHost::attach(host::Host& host) {
  attached = &host;
}

void AppHost::detach() {
  attached = nullptr;
}

host::Host* AppHost::get() {
  return attached;
}

std::string AppHost::assetPath(std::string_view name) {
  const std::string root = attached ? attached->assetsRoot() : programDir();
  return root + "/" + std::string(name);
}

}  // namespace prellix
