/*
 * Lists a local folder recursively, with sizes and modes, as the plan for moving it. walk records
 * the root and hands over to walkFolder, which calls itself for each subfolder and carries the set
 * of folders it is currently inside. That set, not a list of everything visited, is what stops
 * cycles of links.
 */
#include "features/transfer/local_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

namespace prellix {

namespace {

using FolderId = std::pair<dev_t, ino_t>;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Reads all names and closes the folder before the walk descends, so deep trees do not pile up
// open descriptors. Sorting makes the order repeatable, as readdir promises none.
std::vector<std::string> namesIn(const std::string& folder) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) throw std::runtime_error("Cannot list " + folder + ": " + std::strerror(errno));
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void walkFolder(const std::string& folder, const std::string& relative, std::set<FolderId>& inside,
                LocalTree& tree) {
  for (const auto& name : namesIn(folder)) {
    const std::string path = folder + "/" + name;
    // Relative paths have no leading slash: "docs" below the root, then "docs/a.txt".
    const std::string child = relative.empty() ? name : relative + "/" + name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;  // a link that points nowhere
    if (S_ISDIR(info.st_mode)) {
      // Inode numbers are unique only within one file system, so the device belongs to the
      // identity.
      const FolderId id{info.st_dev, info.st_ino};
      if (inside.count(id)) continue;
      // Recorded before descending, which puts each folder ahead of its content.
      tree.directories.push_back({child, std::uint32_t(info.st_mode)});
      inside.insert(id);
      walkFolder(path, child, inside, tree);
      // Leaving the folder frees its identity, so two sibling links to one folder are both listed
      // with their content.
      inside.erase(id);
    } else if (S_ISREG(info.st_mode)) {
      tree.files.push_back({child, std::int64_t(info.st_size), std::uint32_t(info.st_mode)});
      tree.totalBytes += info.st_size;
    }
  }
}

}  // namespace

LocalTree LocalTree::walk(const std::string& root) {
  LocalTree tree;
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0)
    throw std::runtime_error("Cannot list " + root + ": " + std::strerror(errno));
  tree.rootPermissions = std::uint32_t(info.st_mode);
  // Starts with the root itself, so a link back to it is skipped too.
  std::set<FolderId> inside{{info.st_dev, info.st_ino}};
  walkFolder(root, "", inside, tree);
  return tree;
}

}  // namespace prellix
