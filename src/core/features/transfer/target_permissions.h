#pragma once

#include <cstdint>
#include <optional>

namespace prellix {

// The permission bits a transfer creates a target with: the source's own, so
// that a private file or folder stays private on the other side; where the
// source's are unknown, what a system applies by default (before its umask).
//
// The owner always keeps write access to a file (and full access to a
// folder), as OpenSSH's sftp does: a file moved in ranges is opened again
// for each range, and a folder must take the files copied into it.
struct TargetPermissions {
  static std::uint32_t file(std::optional<std::uint32_t> source) {
    return source ? (*source & 0777u) | 0200u : 0666u;
  }
  static std::uint32_t folder(std::optional<std::uint32_t> source) {
    return source ? (*source & 0777u) | 0700u : 0777u;
  }
};

}  // namespace prellix
