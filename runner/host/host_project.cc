/*
 * Works out from the running executable's own path where the application library and the assets
 * lie, and builds a HostProject from both.
 */
#include "host/host_project.h"

#include <glib.h>

namespace prellix::host {

namespace {

std::string executableDir() {
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  // Without a readable link, paths become relative to the working directory.
  if (!exe) return ".";
  g_autofree char* dir = g_path_get_dirname(exe);
  return dir;
}

}  // namespace

std::shared_ptr<HostProject> HostProject::createDefault() {
  const std::string dir = executableDir();
  return std::make_shared<HostProject>(dir + "/lib/libsftp_prellix_app.so", dir);
}

HostProject::HostProject(std::string libraryPath, std::string assetsRoot)
    : libraryPath_(std::move(libraryPath)), assetsRoot_(std::move(assetsRoot)) {}

}  // namespace prellix::host
