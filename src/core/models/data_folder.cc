/*
 * Finds the folder for the application's files and creates it when needed. The data home comes
 * from the environment; below it, an existing folder named by the application id wins over an
 * existing one named after the executable, and the id folder is created when neither is there.
 */
#include "models/data_folder.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace prellix {

namespace {

std::string executableName() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return g_get_prgname() ? g_get_prgname() : "";
  // readlink writes no terminating NUL, so the returned length bounds the string.
  const std::string path(buffer, std::size_t(n));
  return path.substr(path.rfind('/') + 1);
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string dataHomeFromEnvironment() {
  // A relative XDG_DATA_HOME is invalid and would depend on the working folder.
  const char* xdg = g_getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = g_getenv("HOME");
  const std::string homeFolder = home && home[0] ? home : g_get_home_dir();
  return homeFolder + "/.local/share";
}

std::string ensureDataFolder(const std::string& dataHome) {
  const std::string idFolder = dataHome + "/" + PRELLIX_APP_ID;
  if (isFolder(idFolder)) return idFolder;
  const std::string exe = executableName();
  // An empty name or "." would select the data home itself and ".." its parent, both likely to
  // exist already.
  if (!exe.empty() && exe != "." && exe != "..") {
    const std::string exeFolder = dataHome + "/" + exe;
    if (isFolder(exeFolder)) return exeFolder;
  }
  if (g_mkdir_with_parents(idFolder.c_str(), 0700) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot create " + idFolder);
  return idFolder;
}

std::string resolveDataFolder() {
  return ensureDataFolder(dataHomeFromEnvironment());
}

}  // namespace prellix
