/*
 * Packs local files and folders into a zip archive beside the first item. The installed zip
 * program is tried first; when it is absent or fails, a libarchive writer walks the folders and
 * builds the archive itself. Either way the data goes to a hidden, randomly named sibling that is
 * renamed over the target only after success, so a failed run leaves an existing archive as it
 * was. Only the second way throws; a failure of the first just selects the second.
 */
#include "features/explorer/archive/local_compressor.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

#include "async/glib_handles.h"
#include "async/unique_fd.h"
#include "features/explorer/archive/archive_commands.h"
#include "features/explorer/archive/file_error.h"
#include "features/explorer/archive/libarchive_handles.h"

namespace prellix::archive {

namespace {

using FileId = std::pair<dev_t, ino_t>;

// Owns one libarchive zip writer on a file descriptor.
class ZipWriter {
 public:
  // output is the device and inode behind fd, by which the walk knows the unfinished archive under
  // any path. libarchive does not close fd, so the caller can still sync it after close().
  ZipWriter(int fd, FileId output) : archive_(archive_write_new()), output_(output) {
    if (!archive_) throw std::runtime_error("Cannot create the zip writer");
    check(archive_write_set_format_zip(archive_.get()));
    check(archive_write_open_fd(archive_.get(), fd));
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // One top-level item: a file entry, or a folder with its whole tree.
  void addItem(const std::string& path) {
    struct stat info {};
    // stat follows links, so a linked item is stored as its target's content under the link's own
    // name.
    if (::stat(path.c_str(), &info) != 0) throw fileError(path, errno);
    const std::string name = baseName(path);
    if (S_ISDIR(info.st_mode)) {
      std::set<FileId> ancestors{{info.st_dev, info.st_ino}};
      addFolderEntry(name + "/", info);
      addTree(path, name, ancestors);
    } else if (S_ISREG(info.st_mode)) {
      addFileEntry(name, path);
    } else {
      throw std::runtime_error(path + ": not a regular file or folder");
    }
  }

  void close() { check(archive_write_close(archive_.get())); }

 private:
  // libarchive's codes fall with severity (OK 0, WARN -20, FAILED -25, FATAL -30), so warnings
  // pass and the rest throw.
  void check(int result) {
    if (result < ARCHIVE_WARN) {
      const char* text = archive_error_string(archive_.get());
      throw std::runtime_error(text ? text : "Cannot write the zip archive");
    }
  }

  // Links are followed; a folder already open above us (a link loop) and the
  // archive being written are left out, so the walk always ends.
  void addTree(const std::string& folder, const std::string& prefix, std::set<FileId>& ancestors) {
    std::vector<std::string> names;
    {
      // The directory is closed at the end of this block, before the recursion, so a deep tree
      // does not hold one descriptor per level.
      std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
      if (!dir) throw fileError(folder, errno);
      // readdir returns null both at the end and on an error; only errno, cleared beforehand,
      // tells them apart.
      errno = 0;
      while (dirent* item = ::readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      if (errno != 0) throw fileError(folder, errno);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::string path = folder + "/" + name;
      const std::string entryName = prefix + "/" + name;
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) {
        struct stat link {};
        // A link that points nowhere is neither a file nor a folder.
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) continue;
        throw fileError(path, errno);
      }
      const FileId id{info.st_dev, info.st_ino};
      // Sockets, pipes and devices inside a tree match neither branch and are skipped silently,
      // whereas addItem throws for them.
      if (S_ISDIR(info.st_mode)) {
        // Only open ancestors count, not every folder seen: in a/b, a link to a is skipped, but
        // two sibling links to one folder outside are both packed in full.
        if (ancestors.contains(id)) continue;
        addFolderEntry(entryName + "/", info);
        ancestors.insert(id);
        addTree(path, entryName, ancestors);
        ancestors.erase(id);
      } else if (S_ISREG(info.st_mode)) {
        if (id == output_) continue;
        addFileEntry(entryName, path);
      }
    }
  }

  ArchiveEntryHandle makeEntry(const std::string& name, const struct stat& info, mode_t type) {
    ArchiveEntryHandle entry(archive_entry_new());
    // File names are plain bytes. Valid UTF-8 is declared as such; anything else is handed over as
    // raw bytes.
    if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
      archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    } else {
      archive_entry_set_pathname(entry.get(), name.c_str());
    }
    archive_entry_set_filetype(entry.get(), type);
    // The mask drops the file type bits, set separately above: 0100644 becomes 0644.
    archive_entry_set_perm(entry.get(), info.st_mode & 07777);
    archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    return entry;
  }

  void addFolderEntry(const std::string& name, const struct stat& info) {
    ArchiveEntryHandle entry = makeEntry(name, info, AE_IFDIR);
    archive_entry_set_size(entry.get(), 0);
    check(archive_write_header(archive_.get(), entry.get()));
  }

  void addFileEntry(const std::string& name, const std::string& path) {
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place since stat. The
    // fstat below then judges the file actually opened, and its size is the one announced.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw fileError(path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw fileError(path, errno);
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(path + ": not a regular file");
    ArchiveEntryHandle entry = makeEntry(name, info, AE_IFREG);
    archive_entry_set_size(entry.get(), info.st_size);
    check(archive_write_header(archive_.get(), entry.get()));
    // The header announced st_size bytes: write exactly that many even if the
    // file grows meanwhile.
    std::vector<char> buffer(256 * 1024);
    off_t remaining = info.st_size;
    while (remaining > 0) {
      // A read may return less than asked. A 600 KiB file needs at least three, capped at 256, 256
      // and 88 KiB when each is full.
      const ssize_t got = ::read(fd.get(), buffer.data(),
                                 static_cast<std::size_t>(std::min<off_t>(remaining, buffer.size())));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw fileError(path, errno);
      }
      if (got == 0) throw std::runtime_error(path + ": the file shrank while it was read");
      // Any negative return ends the archive, even one that check would let pass as a warning,
      // since the entry would lack data.
      if (archive_write_data(archive_.get(), buffer.data(), static_cast<std::size_t>(got)) < 0)
        check(ARCHIVE_FATAL);
      remaining -= got;
    }
    check(archive_write_finish_entry(archive_.get()));
  }

  ArchiveWriteHandle archive_;
  FileId output_;
};

// The sibling shares the target's folder, so the later rename stays on one file system and
// replaces the target in one step. For /d/x.zip it is /d/.x.zip.part- and ten random characters.
std::string temporarySibling(const std::string& path) {
  std::random_device random;
  std::uniform_int_distribution<unsigned> digit(0, 35);
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix += "0123456789abcdefghijklmnopqrstuvwxyz"[digit(random)];
  return joinPath(parentFolder(path), "." + baseName(path) + ".part-" + suffix);
}

// zip adds to an archive already at its path, so it writes a fresh sibling
// (named .zip, or zip would add the suffix itself) that replaces the archive
// only when zip's exit status says it succeeded.
bool runZipProgram(const std::string& folder, const std::string& archivePath,
                   const std::vector<std::string>& items) {
  const GFreePtr<gchar> program(g_find_program_in_path("zip"));
  if (!program) return false;
  const std::string partial = temporarySibling(archivePath) + ".zip";
  // zip runs with folder as its working directory, so bare names suffice, and entries begin at the
  // item's own name. The rename below uses the full path of the same file.
  std::vector<std::string> args{program.get(), "-rq", asOperand(baseName(partial))};
  for (const auto& item : items) args.push_back(asOperand(baseName(item)));
  // argv points into the strings of args, so args must not change from here until the spawn
  // returns.
  std::vector<gchar*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  const bool started =
      g_spawn_sync(folder.c_str(), argv.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                   nullptr, nullptr, nullptr, &status, &error);
  if (!started) {
    g_clear_error(&error);
    return false;
  }
  // The check fails for a non-zero exit and for death by a signal. Its reason is dropped, because
  // the caller then tries the other writer.
  if (!g_spawn_check_wait_status(status, nullptr) || ::rename(partial.c_str(), archivePath.c_str()) != 0) {
    ::unlink(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

void writeZipArchive(const std::string& archivePath, const std::vector<std::string>& items) {
  const std::string partial = temporarySibling(archivePath);
  // O_EXCL refuses a name that already exists, so the unlink below can only concern a file created
  // here. That is also why this open stands outside the try block.
  UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw fileError(partial, errno);
  try {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw fileError(partial, errno);
    ZipWriter writer(fd.get(), {info.st_dev, info.st_ino});
    for (const auto& item : items) writer.addItem(item);
    // Closing writes the zip's central directory, so it must precede the sync; the sync precedes
    // the rename so that the final name does not appear before the data is on disk.
    writer.close();
    if (::fsync(fd.get()) != 0) throw fileError(partial, errno);
    if (::rename(partial.c_str(), archivePath.c_str()) != 0) throw fileError(archivePath, errno);
  } catch (...) {
    ::unlink(partial.c_str());
    throw;
  }
}

// Blocks until the archive is complete and returns its path. The single path /home/u/docs/ gives
// /home/u/docs.zip; several paths give archive_<nowMs>.zip in the first one's parent folder.
std::string compressLocally(const std::vector<std::string>& paths, std::int64_t nowMs) {
  if (paths.empty()) throw std::runtime_error("Nothing to compress");
  std::vector<std::string> items;
  for (const auto& path : paths) items.push_back(normalisedItemPath(path));
  const std::string folder = parentFolder(items.front());
  const std::string archiveName = archiveNameFor(items, nowMs);
  const std::string archivePath = joinPath(folder, archiveName);
  if (runZipProgram(folder, archivePath, items)) return archivePath;
  writeZipArchive(archivePath, items);
  return archivePath;
}

}  // namespace prellix::archive
