/*
 * Turns a raw SFTP listing into sorted entries, reading links from the type bits of the
 * permissions.
 */
#include "features/transfer/remote_entries.h"

#include <algorithm>

namespace prellix {

namespace {

constexpr std::uint32_t kTypeMask = 0xF000u;
constexpr std::uint32_t kLinkType = 0xA000u;

}  // namespace

std::vector<RemoteEntry> remoteEntriesOf(std::vector<SftpDirectoryEntry> raw) {
  std::vector<RemoteEntry> entries;
  entries.reserve(raw.size());
  for (auto& entry : raw) {
    const auto& attributes = entry.attributes;
    // Mode 0xA1FF masks to 0xA000, a link; 0x81A4 masks to 0x8000, a regular file. Without
    // permissions an entry counts as no link.
    const bool isLink = attributes.permissions && (*attributes.permissions & kTypeMask) == kLinkType;
    entries.push_back({std::move(entry.name), attributes.isDirectory(), isLink,
                       std::int64_t(attributes.size.value_or(0)), attributes.permissions});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const RemoteEntry& a, const RemoteEntry& b) {
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    // Names compare byte by byte, so "B" comes before "a".
    return a.name < b.name;
  });
  return entries;
}

}  // namespace prellix
