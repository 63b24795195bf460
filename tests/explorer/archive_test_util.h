/*
 * Gives archive tests a scratch folder, small file helpers, and a way to write and read real
 * archives through libarchive. A test typically makes a TempDir, fills it with writeText or
 * writeTestArchive, runs the code under test, then compares treeOf, readText or readTestArchive
 * with what it expects. Setup failures in the folder and archive helpers are thrown as
 * runtime_error.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace prellix::test {

namespace fs = std::filesystem;

// A temporary folder removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // g_mkdtemp replaces the X characters in place, so it needs a writable string, which then
    // holds the real path.
    std::string templ = (fs::temp_directory_path() / "prellix-explorer-XXXXXX").string();
    if (!g_mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeText(const std::string& path, const std::string& text) {
  // Opening an ofstream does not create missing folders.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as "", the same as an empty one.
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Every path below root (relative, folders with a trailing "/"), links not followed.
inline std::vector<std::string> treeOf(const std::string& root) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = fs::relative(it->path(), root).string();
    // is_directory follows links, so a link to a folder needs the second test to be listed without
    // the slash.
    if (it->is_directory() && !it->is_symlink()) name += "/";
    names.push_back(name);
  }
  // Directory order is unspecified; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

struct TestEntry {
  enum Kind { file, folder, symlink, hardlink } kind = file;
  std::string name;
  std::string content;  // file data, or the link target
};

enum class TestFormat { tar, tarGz, zip };

// Writes an archive with exactly these entries, names as given (no cleaning).
inline void writeTestArchive(const std::string& path, TestFormat format,
                             const std::vector<TestEntry>& entries) {
  archive* a = archive_write_new();
  if (format == TestFormat::zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    // Only tar needs an outer gzip filter; zip compresses entries itself.
    if (format == TestFormat::tarGz) archive_write_add_filter_gzip(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  // Entries are written in the order given, so list a hard link after its target.
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (e.kind) {
      case TestEntry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size goes into the header, so it must be set before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TestEntry::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        // Replaces the 0644 set above, since a folder needs its execute bits to be entered.
        archive_entry_set_perm(entry, 0755);
        break;
      case TestEntry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case TestEntry::hardlink:
        // A hard link is a regular entry that names its target and carries no data of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
    }
    // libarchive's codes fall as severity rises, so a warning is accepted and only worse results
    // throw.
    if (archive_write_header(a, entry) < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
    if (e.kind == TestEntry::file && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive, such as the zip directory.
  archive_write_close(a);
  archive_write_free(a);
}

// name -> content ("" for folders, whose names end in "/") of any archive.
inline std::map<std::string, std::string> readTestArchive(const std::string& path) {
  std::map<std::string, std::string> entries;
  archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  if (archive_read_open_filename(a, path.c_str(), 16384) != ARCHIVE_OK) {
    // The text belongs to the handle, so it is copied before the handle is freed.
    std::string text = archive_error_string(a);
    archive_read_free(a);
    throw std::runtime_error(text);
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(entry);
    std::string data;
    char buffer[8192];
    la_ssize_t got;
    while ((got = archive_read_data(a, buffer, sizeof buffer)) > 0) data.append(buffer, got);
    // If a name occurs twice, the later entry's content wins.
    entries[name] = data;
  }
  archive_read_free(a);
  return entries;
}

}  // namespace prellix::test
