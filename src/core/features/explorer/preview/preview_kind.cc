/*
 * Maps a file path to the kind of preview it gets in two steps: previewExtension cuts out and
 * lowers the extension, then previewKindForExtension looks it up in fixed lists. The lookup is
 * case-sensitive, so "PDF" passed straight to it is unsupported.
 */
#include "features/explorer/preview/preview_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace prellix {

namespace {

// The same extensions as isTextFile in file_name_tests.cc; the other three lists plus pdf match
// isPreviewable, so keep them in step. The count matters too: one set too large adds an empty
// name, which the extension of "notes." would match.
constexpr std::array<std::string_view, 23> kText = {
    "txt", "md",   "log", "csv",   "json", "yaml", "yml", "xml", "toml", "dart", "py", "js",
    "ts",  "java", "kt",  "swift", "go",   "rs",   "c",   "cpp", "html", "css",  "sh"};
constexpr std::array<std::string_view, 6> kImage = {"png", "jpg", "jpeg", "gif", "webp", "bmp"};
constexpr std::array<std::string_view, 5> kVideo = {"mp4", "mov", "avi", "mkv", "webm"};
constexpr std::array<std::string_view, 5> kAudio = {"mp3", "wav", "aac", "m4a", "ogg"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, const std::string& extension) {
  return std::find(names.begin(), names.end(), extension) != names.end();
}

}  // namespace

std::string previewExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
  // tolower is undefined for most negative values, which a plain char can hold, hence the unsigned
  // char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

PreviewKind previewKindForExtension(const std::string& extension) {
  if (among(kText, extension)) return PreviewKind::text;
  if (among(kImage, extension)) return PreviewKind::image;
  if (among(kVideo, extension)) return PreviewKind::video;
  if (among(kAudio, extension)) return PreviewKind::audio;
  if (extension == "pdf") return PreviewKind::pdf;
  return PreviewKind::unsupported;
}

}  // namespace prellix
