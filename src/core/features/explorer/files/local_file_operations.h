#pragma once

#include <string>

// The explorer's operations on the local disk. Blocking: call them off the UI
// thread. Failures throw std::runtime_error with the system's text.
namespace prellix::local_files {

// Creates the folder and any missing parents; an existing folder is fine.
void createDirectories(const std::string& path);

enum class DeleteOutcome { deleted, skipped };
// Deletes a file, a link (as a link, never its target, also when it points
// nowhere), or a folder with everything in it (links met inside are removed
// as links). A path that does not exist is skipped. The error text is the
// system's alone (the caller names the path).
DeleteOutcome deletePath(const std::string& path);

// The system's rename that never replaces the target (renameat2 with
// RENAME_NOREPLACE): 0, or -1 with errno set.
int renameNoReplace(const char* from, const char* to);
using RenameNoReplace = int (*)(const char* from, const char* to);

// Renames a file or folder; refuses to replace an entry already at the
// target. Where the file system does not take that flag (NFS, many FUSE file
// systems answer EINVAL), a file gets a second name and loses the first
// (link, then unlink), and a folder is renamed after checking that nothing is
// at the target. renameCall stands in for renameNoReplace in tests.
void rename(const std::string& from, const std::string& to, RenameNoReplace renameCall = renameNoReplace);

// Whether path is a folder, following links.
bool isDirectory(const std::string& path);

}  // namespace prellix::local_files
