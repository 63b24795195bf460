#pragma once

#include <optional>
#include <string>

namespace prellix::archive {

// The entry name as it will be written: ":" removed, "\" turned into "/",
// one leading "/" removed, every "../" removed. Empty means skip.
std::string sanitisedEntryName(const std::string& name);

// The path below target that the entry lands on, with "." and ".." resolved;
// nothing when it would not lie strictly inside target.
std::optional<std::string> entryPathInside(const std::string& sanitisedName);

// Unpacks a local archive into a new folder destination/base (or
// base_<timestamp> when that name is taken) and returns that folder. ".zip"
// is read as zip, ".gz" and ".tgz" as gzip-compressed tar, anything else as
// tar. Entries are streamed one at a time. Nothing is written outside the
// folder: names are cleaned and checked, link entries and devices are not
// created, and no link met on disk below the folder is followed. The archive
// is opened before the folder is made, so an unreadable archive leaves
// nothing behind; files written before a later failure stay. Blocking: call
// it off the UI thread.
std::string extractLocally(const std::string& archivePath, const std::string& destinationPath,
                           const std::string& timestamp);

}  // namespace prellix::archive
