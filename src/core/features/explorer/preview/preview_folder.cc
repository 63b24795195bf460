/*
 * Manages one temporary folder for preview copies, from its creation on demand to its deletion
 * with the object. fileFor() goes through path(), so asking for a file's path is enough to make
 * the folder. A mutex guards the stored folder path and the map of whole sizes, which is keyed by
 * the copy's path.
 */
#include "features/explorer/preview/preview_folder.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "async/errors.h"
#include "features/explorer/archive/file_error.h"
#include "models/path_rules.h"

namespace prellix {

PreviewFolder& PreviewFolder::instance() {
  static PreviewFolder folder;
  return folder;
}

PreviewFolder::PreviewFolder(std::string parent) : parent_(std::move(parent)) {}

PreviewFolder::~PreviewFolder() {
  if (path_.empty()) return;
  // The error_code overload reports a failed removal instead of throwing, which would end the
  // program from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string PreviewFolder::path() {
  std::lock_guard lock(mutex_);
  if (!path_.empty()) return path_;
  std::string parent = parent_;
  if (parent.empty()) {
    const char* runtime = g_get_user_runtime_dir();
    // GLib answers the cache folder when XDG_RUNTIME_DIR is unset; only a real runtime folder is private.
    parent = g_getenv("XDG_RUNTIME_DIR") && runtime ? runtime : g_get_tmp_dir();
  }
  // mkdtemp replaces the six X in place, and path_ is set only on success, so after a failure the
  // next call tries again.
  std::string templ = parent + "/prellix-preview-XXXXXX";
  if (!::mkdtemp(templ.data())) throw archive::fileError(templ, errno);
  path_ = templ;
  return path_;
}

std::string PreviewFolder::fileFor(const std::string& name) {
  if (!PathRules::isPlainName(name)) throw GeneralError("Invalid file name: " + name);
  // path() takes the mutex, which is not recursive, so it must not be called with the lock held.
  return path() + "/" + name;
}

UniqueFd PreviewFolder::openForWrite(const std::string& filePath) {
  // O_NOFOLLOW refuses a link only as the last component, and 0600 applies only when the file is
  // created.
  UniqueFd fd(::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw archive::fileError(filePath, errno);
  return fd;
}

void PreviewFolder::recordPartialCopy(const std::string& filePath, std::optional<std::uint64_t> wholeSize) {
  std::lock_guard lock(mutex_);
  if (wholeSize) {
    wholeSizes_[filePath] = *wholeSize;
  } else {
    // No size means the copy is whole, so an older record for the same path has to go.
    wholeSizes_.erase(filePath);
  }
}

std::optional<std::uint64_t> PreviewFolder::wholeSizeOf(const std::string& filePath) const {
  std::lock_guard lock(mutex_);
  const auto found = wholeSizes_.find(filePath);
  if (found == wholeSizes_.end()) return std::nullopt;
  return found->second;
}

}  // namespace prellix
