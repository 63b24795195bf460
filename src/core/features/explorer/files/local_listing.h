#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The local panel's view of the disk: one folder's entries, the parent of a
// folder and the folder it starts in. Blocking: call listFolder off the UI
// thread, as one job per folder.
namespace prellix::local_listing {

struct LocalEntry {
  std::string name;          // the text after the last "/"
  std::string path;          // the folder and the name joined with "/"
  bool isDirectory = false;  // after following links
  std::int64_t size = 0;     // after following links
  std::chrono::system_clock::time_point modified;
};

// Every item of the folder, listed without following links, each then read
// following links; an item whose status cannot be read is left out. Folders
// first, then by lower-cased name. Throws std::runtime_error with the
// system's text when the folder itself cannot be listed.
std::vector<LocalEntry> listFolder(const std::string& path);

// /home/user/docs gives /home/user, /home gives /, / gives /.
std::string parentPath(std::string_view path);

// HOME/Downloads when that folder exists, else HOME; "/" without HOME.
std::string defaultFolder(const char* home);

}  // namespace prellix::local_listing
