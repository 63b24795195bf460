#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace prellix {

// The part of a text file the preview shows: a multi-gigabyte log must not be read whole.
inline constexpr std::uint64_t kTextPreviewLimit = 8ull * 1024 * 1024;

struct TextPreview {
  std::string text;            // valid UTF-8, cut at a character boundary when truncated
  std::uint64_t fileSize = 0;  // the whole file's size
  bool truncated = false;      // text is only the first part of the file
};

// Reads at most `limit` bytes of the local file. `wholeSize` is the size of the file the local copy was
// taken from when the copy holds only its beginning. Blocking: call it off the UI thread. Throws
// std::runtime_error with the system's text, or with the place of the first invalid UTF-8 sequence: a
// file that is not UTF-8 within the shown part is an error, never partial text.
TextPreview readTextPreview(const std::string& path, std::uint64_t limit = kTextPreviewLimit,
                            std::optional<std::uint64_t> wholeSize = std::nullopt);

// "Showing the first 8 MiB of " + the whole size.
std::string truncationNotice(std::uint64_t limit, std::uint64_t fileSize);

}  // namespace prellix
