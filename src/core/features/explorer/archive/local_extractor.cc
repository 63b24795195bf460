/*
 * Unpacks a zip or tar archive into a fresh folder, pulling entries from a libarchive reader one
 * at a time. extractLocally opens the reader, makes the target folder and holds it open as a
 * descriptor. Each entry name passes through sanitisedEntryName and then entryPathInside before
 * its parts are used on disk. Folders are opened step by step relative to that descriptor, so a
 * link on the way is noticed at the step where it stands. Skipped entries let the loop go on,
 * while read and write errors throw and end the extraction.
 */
#include "features/explorer/archive/local_extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "async/unique_fd.h"
#include "features/explorer/archive/archive_commands.h"
#include "features/explorer/archive/file_error.h"
#include "features/explorer/archive/libarchive_handles.h"

namespace prellix::archive {

namespace {

// Owns one libarchive reader over a file, configured for the archive kind the
// extension names.
class ArchiveReader {
 public:
  // The extension alone picks the format, so a zip file named ".tar" is refused rather than
  // detected. An error while opening throws from here, and the archive_ member is still destroyed.
  ArchiveReader(const std::string& path, const std::string& extension) : archive_(archive_read_new()) {
    if (!archive_) throw std::runtime_error("Cannot create the archive reader");
    if (extension == ".zip") {
      archive_read_support_format_zip(archive_.get());
    } else {
      if (extension == ".gz" || extension == ".tgz") archive_read_support_filter_gzip(archive_.get());
      archive_read_support_format_tar(archive_.get());
    }
    check(archive_read_open_filename(archive_.get(), path.c_str(), 64 * 1024));
  }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The next entry, or nullptr at the end of the archive.
  archive_entry* next() {
    // The entry belongs to the reader and is reused by the following header read, so nothing taken
    // from it by pointer may be kept past the next call.
    archive_entry* entry = nullptr;
    const int result = archive_read_next_header(archive_.get(), &entry);
    if (result == ARCHIVE_EOF) return nullptr;
    check(result);
    return entry;
  }

  // Streams the current entry's data into fd at the offsets the archive gives.
  void copyData(int fd, const std::string& path) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int result = archive_read_data_block(archive_.get(), &block, &size, &offset);
      if (result == ARCHIVE_EOF) return;
      check(result);
      const char* bytes = static_cast<const char*>(block);
      while (size > 0) {
        // A write may take fewer bytes than asked, so pointer, size and offset advance together:
        // if 40000 of 65536 bytes at offset 0 are written, the next round writes 25536 at offset
        // 40000. Offsets skipped by the archive become holes.
        const ssize_t written = ::pwrite(fd, bytes, size, offset);
        if (written < 0) {
          if (errno == EINTR) continue;
          throw fileError(path, errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
      }
    }
  }

  void skipData() { check(archive_read_data_skip(archive_.get())); }

 private:
  // libarchive's codes grow more negative with severity, so warnings pass and only failed or fatal
  // results throw. End of archive is positive and must be tested by the caller first.
  void check(int result) {
    if (result < ARCHIVE_WARN) {
      const char* text = archive_error_string(archive_.get());
      throw std::runtime_error(text ? text : "Unreadable archive");
    }
  }
  ArchiveReadHandle archive_;
};

// Empty parts are dropped, so "a//b/" gives "a" and "b".
std::vector<std::string> components(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const auto slash = relative.find('/', start);
    const auto end = slash == std::string::npos ? relative.size() : slash;
    if (end > start) parts.push_back(relative.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Outcome of stepping into a folder below the target: a symbolic link on the
// way means the entry is skipped, never followed.
struct Step {
  UniqueFd fd;
  bool blockedByLink = false;
};

Step openFolder(int parent, const std::string& name, const std::string& shownPath, bool create) {
  if (create && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
    throw fileError(shownPath, errno);
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) return {std::move(fd), false};
  // Saved because fstatat may overwrite errno. The open error alone does not tell a link from a
  // plain file in the folder's place, so the entry itself is examined: a link is skipped, anything
  // else throws the first error.
  const int error = errno;
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return {UniqueFd(), true};
  }
  throw fileError(shownPath, error);
}

// Walks (and makes) the folders of parts below root. Empty fd when a link
// stood in the way.
Step openFolders(int root, const std::string& target, const std::vector<std::string>& parts,
                 std::size_t count) {
  // The duplicate gives the walk a descriptor of its own to replace at each step, leaving root
  // open for later entries. With a count of 0 it is returned as it is.
  Step current{UniqueFd(::dup(root)), false};
  std::string shown = target;
  for (std::size_t i = 0; i < count; ++i) {
    shown += "/" + parts[i];
    current = openFolder(current.fd.get(), parts[i], shown, true);
    if (current.blockedByLink) return current;
  }
  return current;
}

// Creates (or replaces) one regular file below root. A file already there is
// unlinked first rather than truncated, so a hard link planted in a reused
// folder cannot carry the write elsewhere. Returns false for a link in the way.
bool writeFile(int root, const std::string& target, const std::vector<std::string>& parts,
               ArchiveReader& reader, archive_entry* entry) {
  // The last part is the file name, so parts must not be empty; entryPathInside ensures this by
  // returning nothing for an empty path.
  Step folder = openFolders(root, target, parts, parts.size() - 1);
  if (folder.blockedByLink) return false;
  const std::string& leaf = parts.back();
  const std::string shown = target + "/" + [&] {
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
  }();
  struct stat existing {};
  if (::fstatat(folder.fd.get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(existing.st_mode)) return false;
    if (S_ISDIR(existing.st_mode)) throw fileError(shown, EISDIR);
    if (::unlinkat(folder.fd.get(), leaf.c_str(), 0) != 0) throw fileError(shown, errno);
  }
  // O_EXCL makes the open fail if something took the name after the unlink, instead of writing
  // into it.
  UniqueFd fd(
      ::openat(folder.fd.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    if (errno == ELOOP) return false;
    throw fileError(shown, errno);
  }
  reader.copyData(fd.get(), shown);
  // A sparse entry may end in a hole.
  if (archive_entry_size_is_set(entry)) {
    // The size only ever grows here: with a declared size of 10 MB and data ending at 4 MB, the
    // file is extended to 10 MB.
    struct stat written {};
    if (::fstat(fd.get(), &written) == 0 && written.st_size < archive_entry_size(entry) &&
        ::ftruncate(fd.get(), archive_entry_size(entry)) != 0) {
      throw fileError(shown, errno);
    }
  }
  // Delayed write errors surface at close.
  if (::close(fd.release()) != 0) throw fileError(shown, errno);
  return true;
}

// The plain name can be null when it does not convert to the current locale, hence the UTF-8
// attempt. An empty result makes the caller skip the entry.
std::string entryName(archive_entry* entry) {
  if (const char* name = archive_entry_pathname(entry)) return name;
  if (const char* name = archive_entry_pathname_utf8(entry)) return name;
  return "";
}

}  // namespace

std::string sanitisedEntryName(const std::string& name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  for (char c : name) {
    if (c == ':') continue;
    cleaned += c == '\\' ? '/' : c;
  }
  if (!cleaned.empty() && cleaned.front() == '/') cleaned.erase(0, 1);
  std::string result;
  result.reserve(cleaned.size());
  for (std::size_t i = 0; i < cleaned.size();) {
    // This is a single pass, so removal can join a new "../" together: "....//x" becomes "../x".
    // entryPathInside therefore still has to check the result.
    if (cleaned.compare(i, 3, "../") == 0) {
      i += 3;
    } else {
      result += cleaned[i++];
    }
  }
  return result;
}

std::optional<std::string> entryPathInside(const std::string& sanitisedName) {
  std::size_t start = 0;
  while (start < sanitisedName.size() && sanitisedName[start] == '/') ++start;
  const std::filesystem::path relative =
      std::filesystem::path(sanitisedName.substr(start)).lexically_normal();
  // After normalising, a ".." can remain only where the path climbs above its start: "a/../../b"
  // becomes "../b" and is refused. "a/.." becomes "." and leaves nothing to join, which is refused
  // too.
  std::string joined;
  for (const auto& part : relative) {
    const std::string piece = part.string();
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return std::nullopt;
    joined += (joined.empty() ? "" : "/") + piece;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::string extractLocally(const std::string& archivePath, const std::string& destinationPath,
                           const std::string& timestamp) {
  ArchiveReader reader(archivePath, archiveExtension(archivePath));
  // Reading the first header before making the folder also catches files that open but are not in
  // the expected format.
  archive_entry* entry = reader.next();

  std::string target = joinPath(destinationPath, archiveBase(archivePath));
  struct stat existing {};
  // lstat also counts a dangling link as a taken name.
  if (::lstat(target.c_str(), &existing) == 0) target += "_" + timestamp;
  if (g_mkdir_with_parents(target.c_str(), 0777) != 0) throw fileError(target, errno);
  UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) throw fileError(target, errno);

  for (; entry; entry = reader.next()) {
    const std::string raw = entryName(entry);
    const auto relative = entryPathInside(sanitisedEntryName(raw));
    const mode_t type = archive_entry_filetype(entry);
    // A hard link entry can carry the type of a regular file, so its link field is tested as well.
    const bool isLink = type == AE_IFLNK || archive_entry_hardlink(entry) != nullptr;
    if (!relative || isLink || (type != AE_IFDIR && type != AE_IFREG)) {
      reader.skipData();
      continue;
    }
    const auto parts = components(*relative);
    // Some archives mark a folder only by a trailing separator. The raw name is tested because the
    // cleaned path has lost it.
    const bool isFolder = type == AE_IFDIR || (!raw.empty() && (raw.back() == '/' || raw.back() == '\\'));
    if (isFolder) {
      openFolders(root.get(), target, parts, parts.size());
      reader.skipData();
    } else if (!writeFile(root.get(), target, parts, reader, entry)) {
      // writeFile returns false only before it has read data, so the entry's contents are still
      // waiting to be skipped.
      reader.skipData();
    }
  }
  return target;
}

}  // namespace prellix::archive
