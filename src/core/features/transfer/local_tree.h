#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prellix {

// The content of a local folder, found by a walk that follows symbolic links.
struct LocalTree {
  struct File {
    std::string relativePath;  // "/"-separated below the root
    std::int64_t size = 0;
    std::uint32_t permissions = 0;  // st_mode of the file (links followed)
  };
  struct Directory {
    std::string relativePath;
    std::uint32_t permissions = 0;
  };
  // The root's own st_mode.
  std::uint32_t rootPermissions = 0;
  // Every folder below the root, each before the folders inside it.
  std::vector<Directory> directories;
  // Every regular file; other entries (links that point nowhere, sockets,
  // devices) are left out.
  std::vector<File> files;
  std::int64_t totalBytes = 0;

  // Blocking: run it off the UI thread. A link that leads back to a folder
  // the walk is already inside is left out, so a cycle cannot make it endless.
  // Throws the file system's error when a folder cannot be read.
  static LocalTree walk(const std::string& root);
};

}  // namespace prellix
