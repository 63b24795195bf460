/*
 * Sorts file names into groups by comparing a lower-cased extension with fixed lists. The three
 * yes/no tests and the local icon derive that extension from the name through one helper, while
 * the remote icon asks the entry for it. The lists are separate and differ: svg and rar get their
 * own icon only on the local side, and webm is previewable yet gets the generic icon on both.
 */
#include "features/explorer/files/file_name_tests.h"

#include <glib.h>

#include <algorithm>
#include <initializer_list>

namespace prellix::file_names {

namespace {

bool oneOf(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

std::string lower(std::string_view text) {
  // g_utf8_strdown needs valid UTF-8, and a file name may hold other bytes; in such a name only A
  // to Z are lowered.
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
    std::string out(text);
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
  }
  gchar* down = g_utf8_strdown(text.data(), gssize(text.size()));
  std::string out = down;
  g_free(down);
  return out;
}

}  // namespace

std::string testedExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  // Only the last dot counts: "backup.tar.gz" gives "gz", ".txt" gives "txt", and "name." gives an
  // empty text that is in none of the lists.
  return lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

bool isArchive(std::string_view name) {
  return oneOf(testedExtension(name), {"zip", "tar", "gz", "tgz"});
}

bool isTextFile(std::string_view name) {
  return oneOf(testedExtension(name),
               {"txt", "md",   "log", "csv",   "json", "yaml", "yml", "xml", "toml", "dart", "py", "js",
                "ts",  "java", "kt",  "swift", "go",   "rs",   "c",   "cpp", "html", "css",  "sh"});
}

bool isPreviewable(std::string_view name) {
  return oneOf(testedExtension(name), {"png", "jpg", "jpeg", "gif", "webp", "bmp", "mp4", "mov", "avi", "mkv",
                                       "webm", "mp3", "wav", "aac", "m4a", "ogg", "pdf"});
}

IconKind remoteIcon(const SftpFileModel& entry) {
  // Folders are settled first, so one named "photos.zip" does not get the archive icon.
  if (entry.isDirectory) return IconKind::folder;
  const std::string ext = entry.extension();
  if (ext == "pdf") return IconKind::pdf;
  if (oneOf(ext, {"jpg", "jpeg", "png", "gif", "webp"})) return IconKind::image;
  if (oneOf(ext, {"mp4", "mkv", "mov", "avi"})) return IconKind::movie;
  if (oneOf(ext, {"mp3", "wav", "flac"})) return IconKind::music;
  if (oneOf(ext, {"zip", "tar", "gz", "bz2", "7z"})) return IconKind::archive;
  if (oneOf(ext, {"dart", "py", "js", "ts", "java", "cpp", "c", "rs"})) return IconKind::code;
  if (oneOf(ext, {"txt", "md", "log"})) return IconKind::text;
  return IconKind::generic;
}

// There is no folder case here, so the caller must handle folders itself: one called "src.c" would
// get the code icon.
IconKind localIcon(std::string_view name) {
  const std::string ext = testedExtension(name);
  if (oneOf(ext, {"dart", "py", "js", "ts", "java", "kt", "swift", "go", "rs", "cpp", "c"}))
    return IconKind::code;
  if (oneOf(ext, {"png", "jpg", "jpeg", "gif", "svg", "webp"})) return IconKind::image;
  if (oneOf(ext, {"mp4", "mov", "avi", "mkv"})) return IconKind::movie;
  if (oneOf(ext, {"mp3", "wav", "flac", "aac"})) return IconKind::music;
  if (ext == "pdf") return IconKind::pdf;
  if (oneOf(ext, {"zip", "tar", "gz", "bz2", "7z", "rar"})) return IconKind::archive;
  if (oneOf(ext, {"txt", "md", "log"})) return IconKind::text;
  if (oneOf(ext, {"json", "yaml", "yml", "xml", "toml"})) return IconKind::data;
  return IconKind::generic;
}

}  // namespace prellix::file_names
