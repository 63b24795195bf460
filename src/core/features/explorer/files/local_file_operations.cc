#include "features/explorer/files/local_file_operations.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace prellix::local_files {

void createDirectories(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0777) != 0) {
    throw std::runtime_error("Cannot create " + path + ": " + std::strerror(errno));
  }
}

DeleteOutcome deletePath(const std::string& given) {
  // "link/" would name the link's target folder: the link itself is meant.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat self {};
  if (::lstat(path.c_str(), &self) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return DeleteOutcome::skipped;
    throw std::runtime_error(std::strerror(errno));
  }
  if (S_ISDIR(self.st_mode)) {
    // remove_all never follows links: a link inside goes, its target stays.
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) throw std::runtime_error(error.message());
  } else if (::unlink(path.c_str()) != 0) {
    throw std::runtime_error(std::strerror(errno));
  }
  return DeleteOutcome::deleted;
}

void rename(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  if (fs::path(from).lexically_normal() == fs::path(to).lexically_normal()) return;
  // Never replace what is already there: the file at the target would be lost.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    throw std::runtime_error("Cannot rename " + from + " to " + to + ": " + std::strerror(errno));
  }
}

bool isDirectory(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

}  // namespace prellix::local_files
