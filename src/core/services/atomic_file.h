#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace prellix {

// Blocking file helpers for the settings store; call them off the UI thread.
// Errors are std::system_error carrying the system's text.
class AtomicFile {
 public:
  // Replaces path with content so that readers and a crash see either the old
  // file or the whole new one: a private (0600) temporary file in the same
  // folder is written, flushed to disk and renamed over path.
  static void write(const std::string& path, std::string_view content);

  // The whole file, or nothing when it does not exist. Throws when it cannot
  // be read, is not a regular file, or is larger than maxBytes.
  static std::optional<std::string> read(const std::string& path, std::size_t maxBytes);

  // Keeps a damaged file under "<path>.corrupt-<time>" (a further number when
  // that name is taken) and returns that name. path itself stays in place
  // where the file system allows, so that a crash before the replacing write
  // loses nothing.
  static std::string setAside(const std::string& path);
};

}  // namespace prellix
