#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "async/unique_fd.h"

namespace prellix {

// The private folder that remote files are copied into for preview: made once per run with mkdtemp
// (mode 0700) under the user's runtime folder, or the temporary folder when there is none, so that no
// other local user can plant a link where a download will write. Removed with everything in it when the
// object goes (at quit for the application's one instance).
class PreviewFolder {
 public:
  // The application's folder, made on first use.
  static PreviewFolder& instance();

  // parent: where the folder is made; empty means the runtime folder, else the temporary folder.
  explicit PreviewFolder(std::string parent = {});
  ~PreviewFolder();
  PreviewFolder(const PreviewFolder&) = delete;
  PreviewFolder& operator=(const PreviewFolder&) = delete;

  // The folder's path; makes it on the first call. Throws std::runtime_error when it cannot be made.
  std::string path();

  // The copy's path for a remote entry's name. Throws GeneralError for a name that is not a plain
  // component (PathRules::isPlainName).
  std::string fileFor(const std::string& name);

  // Opens the copy for writing, created or truncated, never through a symbolic link. Blocking.
  static UniqueFd openForWrite(const std::string& filePath);

  // Remembers that the copy at filePath holds only the beginning of a file of wholeSize bytes, so that
  // the page can say how large the whole file is. Forgotten when the copy is written again whole.
  void recordPartialCopy(const std::string& filePath, std::optional<std::uint64_t> wholeSize);
  std::optional<std::uint64_t> wholeSizeOf(const std::string& filePath) const;

 private:
  std::string parent_;
  std::string path_;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> wholeSizes_;
};

}  // namespace prellix
