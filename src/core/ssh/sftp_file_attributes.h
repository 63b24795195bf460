#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace prellix {

// The attributes a server reports for a remote path; each may be absent.
struct SftpFileAttributes {
  std::optional<std::uint64_t> size;
  // Permission bits together with the file-type bits (mask 0xF000).
  std::optional<std::uint32_t> permissions;
  // Seconds since 1970-01-01 UTC.
  std::optional<std::int64_t> accessTime;
  std::optional<std::int64_t> modifiedTime;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;

  // True only when the permissions are present and their type bits say folder;
  // a symbolic link is never a folder.
  bool isDirectory() const { return permissions && (*permissions & 0xF000u) == 0x4000u; }

  bool operator==(const SftpFileAttributes&) const = default;
};

// One entry of a remote folder as the server sends it.
struct SftpDirectoryEntry {
  std::string name;
  SftpFileAttributes attributes;
};

// Takes the entries of a folder one by one as they are read; the name is valid
// only during the call.
using DirectoryEntrySink = std::function<void(std::string_view name, const SftpFileAttributes& attributes)>;

}  // namespace prellix
