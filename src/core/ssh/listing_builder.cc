#include "ssh/listing_builder.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace prellix {

namespace {

// One UTF-16 code unit as UTF-8 writes a character of that value: the bytes
// of a sequence of such units then order as the units do.
void appendUnit(std::uint32_t unit, std::string& out) {
  if (unit < 0x80) {
    out.push_back(char(unit));
  } else if (unit < 0x800) {
    out.push_back(char(0xC0 | (unit >> 6)));
    out.push_back(char(0x80 | (unit & 0x3F)));
  } else {
    out.push_back(char(0xE0 | (unit >> 12)));
    out.push_back(char(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(char(0x80 | (unit & 0x3F)));
  }
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
}

}  // namespace

ListingBuilder::ListingBuilder(std::string folder) : prefix_(std::move(folder)) {
  if (prefix_.empty() || prefix_.back() != '/') prefix_ += '/';
}

void ListingBuilder::appendSortKey(std::string_view name, std::string& out) {
  if (isAscii(name)) {
    // What lower-casing does to ASCII, without a copy of the name.
    for (const char c : name) out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  } else if (g_utf8_validate(name.data(), gssize(name.size()), nullptr)) {
    gchar* lower = g_utf8_strdown(name.data(), gssize(name.size()));
    for (const gchar* at = lower; *at; at = g_utf8_next_char(at)) {
      const gunichar c = g_utf8_get_char(at);
      if (c < 0x10000) {
        appendUnit(c, out);
      } else {
        appendUnit(0xD800 + ((c - 0x10000) >> 10), out);
        appendUnit(0xDC00 + ((c - 0x10000) & 0x3FF), out);
      }
    }
    g_free(lower);
  } else {
    for (const char c : name) appendUnit(std::uint8_t(g_ascii_tolower(c)), out);
  }
}

std::string ListingBuilder::permissionText(std::uint32_t mode) {
  static const char letters[] = "rwxrwxrwx";
  std::string text(9, '-');
  for (int i = 0; i < 9; ++i) {
    if (mode & (0400u >> i)) text[std::size_t(i)] = letters[i];
  }
  return text;
}

void ListingBuilder::add(std::string_view name, const SftpFileAttributes& attributes) {
  std::optional<std::chrono::system_clock::time_point> modified;
  if (attributes.modifiedTime) {
    modified = std::chrono::system_clock::time_point(std::chrono::seconds(*attributes.modifiedTime));
  }
  std::string path;
  path.reserve(prefix_.size() + name.size());
  path.append(prefix_).append(name);
  const bool folder = attributes.isDirectory();
  files_.emplace_back(std::string(name), std::move(path), std::int64_t(attributes.size.value_or(0)), modified,
                      folder, permissionText(attributes.permissions.value_or(0)));
  files_.back().isLink = attributes.permissions && (*attributes.permissions & 0xF000u) == 0xA000u;
  folders_.push_back(folder);
  const std::size_t keysBefore = keys_.size();
  appendSortKey(name, keys_);
  keyEnds_.push_back(keys_.size());
  // The record, its name and path on the heap when they are long, its key,
  // and its places in the order and the side tables.
  bytes_ += sizeof(SftpFileModel) + name.size() + files_.back().path.size() + (keys_.size() - keysBefore) +
            sizeof(std::size_t) + 2 * sizeof(std::uint32_t) + 1;
}

bool ListingBuilder::before(std::uint32_t a, std::uint32_t b) const {
  if (folders_[a] != folders_[b]) return folders_[a] != 0;
  const std::size_t beginA = a == 0 ? 0 : keyEnds_[a - 1];
  const std::size_t beginB = b == 0 ? 0 : keyEnds_[b - 1];
  const std::size_t lengthA = keyEnds_[a] - beginA;
  const std::size_t lengthB = keyEnds_[b] - beginB;
  const int order = std::memcmp(keys_.data() + beginA, keys_.data() + beginB, std::min(lengthA, lengthB));
  if (order != 0) return order < 0;
  return lengthA != lengthB ? lengthA < lengthB : a < b;
}

void ListingBuilder::seal() {
  const std::size_t from = order_.size();
  if (from == files_.size()) return;
  for (std::size_t i = from; i < files_.size(); ++i) order_.push_back(std::uint32_t(i));
  std::sort(order_.begin() + std::ptrdiff_t(from), order_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return before(a, b); });
  runEnds_.push_back(order_.size());
  // Runs are merged as soon as the newest is as long as the one before it, so
  // that most of the merging is done while the server is still answering and
  // only a few short merges are left for the end.
  while (runEnds_.size() >= 2 && runLength(runEnds_.size() - 2) <= runLength(runEnds_.size() - 1))
    mergeLastTwo();
}

std::size_t ListingBuilder::runLength(std::size_t run) const {
  return runEnds_[run] - (run == 0 ? 0 : runEnds_[run - 1]);
}

void ListingBuilder::mergeLastTwo() {
  const std::size_t count = runEnds_.size();
  const std::size_t begin = count >= 3 ? runEnds_[count - 3] : 0;
  std::inplace_merge(order_.begin() + std::ptrdiff_t(begin),
                     order_.begin() + std::ptrdiff_t(runEnds_[count - 2]), order_.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return before(a, b); });
  runEnds_.pop_back();
  runEnds_.back() = order_.size();
}

std::vector<SftpFileModel> ListingBuilder::take() {
  seal();
  while (runEnds_.size() >= 2) mergeLastTwo();
  // The entries are put in place along the cycles of the order, rather than
  // moved into a new list: a fresh block of this size costs more in page
  // faults than the moves themselves.
  for (std::size_t start = 0; start < order_.size(); ++start) {
    if (order_[start] == start) continue;
    SftpFileModel held = std::move(files_[start]);
    std::size_t at = start;
    for (;;) {
      const std::size_t from = std::exchange(order_[at], std::uint32_t(at));
      if (from == start) break;
      files_[at] = std::move(files_[from]);
      at = from;
    }
    files_[at] = std::move(held);
  }
  std::vector<SftpFileModel> sorted = std::move(files_);
  files_ = {};
  folders_ = {};
  keys_ = {};
  keyEnds_ = {};
  order_ = {};
  runEnds_ = {};
  bytes_ = 0;
  return sorted;
}

}  // namespace prellix
