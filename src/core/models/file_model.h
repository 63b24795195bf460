#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace prellix {

// One entry of a remote folder listing, as the SFTP listing builds it.
struct SftpFileModel {
  std::string name;
  std::string path;  // the listed folder and name joined with "/"
  std::int64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
  bool isDirectory = false;  // only for real folders; a link is never one
  std::string permissions;   // nine characters such as "rwxr-xr-x"
  bool isLink = false;       // a symbolic link (listed by its own attributes, never a folder)

  SftpFileModel() = default;
  SftpFileModel(std::string name, std::string path, std::int64_t size,
                std::optional<std::chrono::system_clock::time_point> modified, bool isDirectory,
                std::string permissions);

  // Equal when path, name, size, modified and isDirectory agree; permissions do not take part.
  bool operator==(const SftpFileModel& other) const;

  // Lower-case text after the last "."; "" for folders and names without one or ending in one.
  std::string extension() const;
  // "--" for folders, otherwise the size in B, KB, MB or GB.
  std::string formattedSize() const;
};

// A byte count as every screen writes it: below 1024 "n B"; then KB and MB with
// one decimal; from 2^30 on GB with two decimals (units of 1024).
std::string formatByteSize(std::int64_t bytes);

}  // namespace prellix
