/*
 * Compares folder entries and derives their extension and size text. A size passes from
 * formattedSize to formatByteSize, which picks the unit, and on to fixed, which rounds and builds
 * the digits.
 */
#include "models/file_model.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace prellix {

namespace {

// value / unit rounded to `decimals` places, an exact half away from zero.
// Done in integers: the quotient is a binary fraction, so exact halves are
// common (1280 / 1024 = 1.25) and must not be lost to float rounding.
std::string fixed(std::int64_t value, std::int64_t unit, int decimals) {
  // 128 bits leave room for the multiplication below and for negating the smallest 64-bit value.
  __int128 scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const bool negative = value < 0;
  const __int128 magnitude = negative ? -__int128(value) : __int128(value);
  // Adding half a unit before dividing rounds halves up: 1280 bytes in KB with one decimal give
  // (25600 + 1024) / 2048 = 13, written "1.3".
  const __int128 scaled = (magnitude * scale * 2 + unit) / (2 * __int128(unit));
  const auto whole = static_cast<unsigned long long>(scaled / scale);
  auto fraction = std::to_string(static_cast<unsigned long long>(scaled % scale));
  // Restores leading zeros: a remainder of 5 with two decimals must read "05".
  fraction.insert(0, std::size_t(decimals) - fraction.size(), '0');
  return (negative && scaled != 0 ? "-" : "") + std::to_string(whole) + "." + fraction;
}

}  // namespace

SftpFileModel::SftpFileModel(std::string name, std::string path, std::int64_t size,
                             std::optional<std::chrono::system_clock::time_point> modified, bool isDirectory,
                             std::string permissions)
    : name(std::move(name)),
      path(std::move(path)),
      size(size),
      modified(modified),
      isDirectory(isDirectory),
      permissions(std::move(permissions)) {}

// isLink is not compared either, so entries differing only in it are equal.
bool SftpFileModel::operator==(const SftpFileModel& other) const {
  return path == other.path && name == other.name && size == other.size && modified == other.modified &&
         isDirectory == other.isDirectory;
}

std::string SftpFileModel::extension() const {
  if (isDirectory) return "";
  const auto dot = name.rfind('.');
  // A leading dot counts like any other: ".profile" has the extension "profile".
  if (dot == std::string::npos || dot + 1 == name.size()) return "";
  std::string ext = name.substr(dot + 1);
  if (g_utf8_validate(ext.data(), gssize(ext.size()), nullptr)) {
    gchar* lower = g_utf8_strdown(ext.data(), gssize(ext.size()));
    ext = lower;
    g_free(lower);
  } else {
    // g_utf8_strdown needs valid UTF-8, so other bytes are lowered one by one; the unsigned
    // parameter keeps negative values out of tolower.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
  }
  return ext;
}

std::string SftpFileModel::formattedSize() const {
  if (isDirectory) return "--";
  return formatByteSize(size);
}

std::string formatByteSize(std::int64_t size) {
  constexpr std::int64_t kKB = 1024, kMB = 1048576, kGB = 1073741824;
  if (size < kKB) return std::to_string(size) + " B";
  // The unit is chosen before rounding, so 1048575 bytes read "1024.0 KB".
  if (size < kMB) return fixed(size, kKB, 1) + " KB";
  if (size >= kGB) return fixed(size, kGB, 2) + " GB";
  return fixed(size, kMB, 1) + " MB";
}

}  // namespace prellix
