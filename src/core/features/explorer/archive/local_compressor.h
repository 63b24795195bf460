#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prellix::archive {

// Packs local paths (all from one folder) into a zip archive beside the first
// of them and returns the archive's path. Runs the zip program found on PATH
// directly, without a shell; when it is missing or fails, writes the archive
// itself. Blocking: call it off the UI thread.
std::string compressLocally(const std::vector<std::string>& paths, std::int64_t nowMs);

// The in-program writer: one entry per file item, and for a folder item the
// folder and its whole tree (links followed, loops cut), named relative to
// the item's parent. File contents are streamed, never held whole. The
// archive replaces archivePath only once it is complete; on failure nothing
// is left behind and the error names what could not be read.
void writeZipArchive(const std::string& archivePath, const std::vector<std::string>& items);

}  // namespace prellix::archive
