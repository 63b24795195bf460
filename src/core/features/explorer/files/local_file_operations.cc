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

int renameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

namespace {

[[noreturn]] void failRename(const std::string& from, const std::string& to, int error) {
  throw std::runtime_error("Cannot rename " + from + " to " + to + ": " + std::strerror(error));
}

// Without RENAME_NOREPLACE. link refuses an existing target as the flag
// would, and a file with two names loses nothing if the unlink fails. A
// folder cannot be linked: a check just before the rename is the best left.
void renameWithoutFlag(const std::string& from, const std::string& to) {
  struct stat source {};
  if (::lstat(from.c_str(), &source) != 0) failRename(from, to, errno);
  if (!S_ISDIR(source.st_mode)) {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
      if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        failRename(from, to, error);
      }
      return;
    }
    // Only a file system without hard links goes on to the check below.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) failRename(from, to, errno);
  }
  struct stat target {};
  if (::lstat(to.c_str(), &target) == 0) failRename(from, to, EEXIST);
  if (errno != ENOENT) failRename(from, to, errno);
  if (::rename(from.c_str(), to.c_str()) != 0) failRename(from, to, errno);
}

}  // namespace

void rename(const std::string& from, const std::string& to, RenameNoReplace renameCall) {
  namespace fs = std::filesystem;
  if (fs::path(from).lexically_normal() == fs::path(to).lexically_normal()) return;
  // Never replace what is already there: the file at the target would be lost.
  if (renameCall(from.c_str(), to.c_str()) == 0) return;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) failRename(from, to, error);
  // EINVAL also means a folder moved into itself; the plain rename below
  // refuses that with the same error.
  renameWithoutFlag(from, to);
}

bool isDirectory(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

}  // namespace prellix::local_files
