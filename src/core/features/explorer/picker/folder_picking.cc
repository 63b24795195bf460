/*
 * Supplies path arithmetic, a case-insensitive name sort and a listing of a local folder's
 * subfolders. The listing returns bare names in directory order, which sortNames can order in
 * place and join can turn into full paths. The path functions work on text only, while the listing
 * reads the disk and throws when the folder cannot be opened or read.
 */
#include "features/explorer/picker/folder_picking.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sstream>

#include "features/explorer/archive/file_error.h"

namespace prellix::folder_picking {

std::string parentPath(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream stream(path);
  for (std::string part; std::getline(stream, part, '/');) {
    if (!part.empty()) parts.push_back(part);
  }
  if (!parts.empty()) parts.pop_back();
  std::string parent;
  for (const auto& part : parts) parent += "/" + part;
  return parent.empty() ? "/" : parent;
}

std::string join(const std::string& path, const std::string& name) {
  return !path.empty() && path.back() == '/' ? path + name : path + "/" + name;
}

void sortNames(std::vector<std::string>& names) {
  struct Keyed {
    std::string key;
    std::string name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  for (auto& name : names) {
    g_autofree char* lower = g_utf8_strdown(name.c_str(), -1);
    // Braces evaluate left to right, so the key is made before name is moved from.
    keyed.push_back({lower ? lower : name, std::move(name)});
  }
  // Stable, so "Docs" and "docs", which share a key, keep the order they came in.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < keyed.size(); ++i) names[i] = std::move(keyed[i].name);
}

std::vector<std::string> listLocalFolders(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw archive::fileError(path, errno);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    // A failed fdopendir leaves fd to us, and close may change errno, so it is saved first. After
    // success closedir closes fd as well.
    const int error = errno;
    ::close(fd);
    throw archive::fileError(path, error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    // d_type describes the link itself, and some file systems report no type; only these two cases
    // pay for a stat.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder = ::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    if (folder) names.push_back(name);
    // A failed fstatat on a dangling link leaves errno set, which would look like a readdir
    // failure once the loop ends.
    errno = 0;
  }
  if (errno != 0) throw archive::fileError(path, errno);
  return names;
}

}  // namespace prellix::folder_picking
