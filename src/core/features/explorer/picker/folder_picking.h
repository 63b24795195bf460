#pragma once

#include <string>
#include <vector>

// Path rules and the local listing of the destination-folder picker.
namespace prellix::folder_picking {

// The folder above path: its "/"-separated parts without empty ones, the last dropped, joined behind a
// leading "/"; "/" when nothing is left.
std::string parentPath(const std::string& path);

// A subfolder's path: path + name when path ends with "/", else path + "/" + name.
std::string join(const std::string& path, const std::string& name);

// Sorts names case-insensitively: both lower-cased, then compared character by character.
void sortNames(std::vector<std::string>& names);

// The names of the entries of a local folder that are folders, following symbolic links (so a link to
// a folder counts), hidden ones included, unsorted. Entries whose status cannot be read are skipped.
// Blocking. Throws std::runtime_error with the system's text when the folder cannot be listed.
std::vector<std::string> listLocalFolders(const std::string& path);

}  // namespace prellix::folder_picking
