/*
 * Reads one folder into a sorted list of entries and works out two paths, a folder's parent and
 * the starting folder. The listing first collects each item's name and status, then sorts indices
 * against precomputed lower-case keys and moves the entries out in that order. A failure to open
 * or read the folder throws, while a single item without a readable status is dropped. The
 * functions share no state.
 */
#include "features/explorer/files/local_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace prellix::local_listing {

namespace {

// Closes the directory when the unique_ptr goes, so a throw in the middle of a listing leaks
// nothing.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

std::string sortKey(const std::string& name) {
  if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr)) {
    std::string out = name;
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
  }
  gchar* down = g_utf8_strdown(name.data(), gssize(name.size()));
  std::string out = down;
  g_free(down);
  return out;
}

}  // namespace

std::vector<LocalEntry> listFolder(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) throw std::runtime_error(std::string(std::strerror(errno)) + ", path = '" + path + "'");
  const int fd = dirfd(dir.get());
  const std::string prefix = path.ends_with('/') ? path : path + "/";

  std::vector<LocalEntry> entries;
  while (true) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be zero before each call.
    errno = 0;
    const dirent* item = readdir(dir.get());
    if (!item) {
      if (errno != 0) throw std::runtime_error(std::string(std::strerror(errno)) + ", path = '" + path + "'");
      break;
    }
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    // Flag 0 follows links, so a link to a folder is listed as a folder, with the target's size
    // and time.
    if (fstatat(fd, item->d_name, &status, 0) != 0) continue;  // a dangling link, or gone meanwhile
    LocalEntry entry;
    entry.name = std::string(name);
    entry.path = prefix + entry.name;
    entry.isDirectory = S_ISDIR(status.st_mode);
    entry.size = status.st_size;
    entry.modified = std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(status.st_mtim.tv_nsec));
    entries.push_back(std::move(entry));
  }

  // Keys once per entry, not once per comparison.
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(sortKey(entry.name));
  // Sorting indices keeps keys[i] paired with entries[i]. Names with equal keys, such as "A" and
  // "a", come out in no set order.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (entries[a].isDirectory != entries[b].isDirectory) return entries[a].isDirectory;
    return keys[a] < keys[b];
  });
  std::vector<LocalEntry> sorted;
  sorted.reserve(entries.size());
  for (std::size_t index : order) sorted.push_back(std::move(entries[index]));
  return sorted;
}

// Works on the text alone and never looks at the disk. Empty parts are dropped, so "/a//b/" splits
// into a and b and gives "/a"; ".." is an ordinary part, and a relative "a/b" also gives "/a".
std::string parentPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!parts.empty()) parts.pop_back();
  if (parts.empty()) return "/";
  std::string parent;
  for (auto part : parts) {
    parent += '/';
    parent += part;
  }
  return parent;
}

std::string defaultFolder(const char* home) {
  // An empty HOME is treated like a missing one.
  if (!home || !*home) return "/";
  const std::string downloads = std::string(home) + "/Downloads";
  struct stat status {};
  if (stat(downloads.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return downloads;
  return home;
}

}  // namespace prellix::local_listing
